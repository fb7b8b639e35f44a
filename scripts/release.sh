#!/usr/bin/env bash
# Makes the release that a device owner downloads, and the web page that a host serves, then
# checks both as they are received.
#
#   scripts/release.sh           builds TLB7Updater.exe (build/release) and the web page
#                                (build/release-web) from clean build folders, writes
#                                dist/TLB7Updater-<version>.zip, dist/TLB7Updater-web-<version>.zip
#                                and dist/SHA256SUMS, then checks them
#   scripts/release.sh --pack    packs again from the two builds as they stand (say, after a change
#                                of the guide), then checks
#   scripts/release.sh --check   checks what dist/ holds against the two builds, without building
#
#   --reference EXE   the second build for the byte-for-byte comparison is EXE (a build of the
#                     same commit in another folder: ./test passes its build/win one); without it
#                     the program is built again in build/release-again
#   --web-build DIR   the web page is DIR's (a web build of the same commit: ./test passes its
#                     build/web) instead of one made in build/release-web
#   --dirty           allow uncommitted changes (a trial, never a release to publish)
#
# The check: dist/SHA256SUMS holds for both zips; the zip unpacks in a fresh folder into exactly
# the program, guide.html with its pictures, README.txt and SHA256SUMS, whose sums hold; the
# guide's pictures and in-page links are all there; the program's version resource names this
# version; the program equals the second build byte for byte; and, started from the unpacked
# folder under Wine against the virtual TLB-7 (the test winmm.dll put beside it), it goes
# through the main job as ./run --walk does. The web zip unpacks into exactly the page's files,
# README.txt (for the host: the headers to send) and SHA256SUMS, whose sums hold; every file
# index.html loads is there; and the unpacked page, served with those headers, goes through
# the main job in headless Chromium against the stand-in TLB-7 as ./run --web --walk does.
# Exits non-zero on the first failure.
#
# CMake's default generator builds, unless CMAKE_GENERATOR says otherwise. The zip is
# reproducible too: its file times are SOURCE_DATE_EPOCH (default: the commit's time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TLB7_JOBS:-2}
build=$root/build/release
again=$root/build/release-again
web_build=$root/build/release-web
web_build_given=no
dist=$root/dist

mode=make
reference=""
dirty=no
while [ $# -gt 0 ]; do
  case "$1" in
    --check) mode=check ;;
    --pack) mode=pack ;;
    --reference) reference=$(realpath "$2"); shift ;;
    --web-build) web_build=$(realpath "$2"); web_build_given=yes; shift ;;
    --dirty) dirty=yes ;;
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

step() { printf '\n=== release: %s\n' "$*"; }
fail() { echo "release.sh: FAILED: $*" >&2; exit 1; }
started=$SECONDS
seconds() { echo "($((SECONDS - started)) s so far)"; }

scripts/install_deps.sh

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  [ "$dirty" = yes ] || fail "the sources have uncommitted changes: commit them (or --dirty for a trial)"
  echo "release.sh: a trial of uncommitted sources ($(git describe --always --dirty)): not for publishing"
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

configure() {
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTLB7_WERROR=ON >/dev/null
}
version_of() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }

if [ "$mode" = make ]; then
  step "building from a clean folder ($build)"
  rm -rf "$build"
  configure "$build"
  # The program, and the test winmm.dll and uidriver.exe that the check runs it with.
  cmake --build "$build" --target tlb7_e2e_bin -j "$jobs"
  if [ "$web_build_given" = no ]; then
    step "building the web page from a clean folder ($web_build) $(seconds)"
    rm -rf "$web_build"
    TLB7_WEB_BUILD=$web_build TLB7_JOBS=$jobs scripts/web_build.sh
  fi
fi
[ -f "$build/CMakeCache.txt" ] || fail "no build in $build: run scripts/release.sh without options first"
version=$(version_of "$build")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name=TLB7Updater-$version
program=$build/app/TLB7Updater.exe
[ -f "$web_build/page/index.html" ] || fail "no web page in $web_build: run scripts/release.sh without options first"
[ "$(version_of "$web_build")" = "$version" ] || fail "the web build in $web_build is not of version $version"
web_name=TLB7Updater-web-$version
# Every file of the page, as a host gets it.
web_files="README.txt SHA256SUMS index.html page.css start.js page_status.js dialog_view.js dialog_view.css
  system_requests.js page_inbox.js web_midi.js page_files.js name_locks.js tlb7updater.js tlb7updater.wasm
  tlb7updater.worker.js tlb7.ico"

# zip_folder PARENT NAME: PARENT/NAME/ gets the SHA256SUMS of its files and becomes
# dist/NAME.zip. Same commit, same zip: fixed times, modes and order, no extra fields.
zip_folder() {
  local parent=$1 folder=$2
  (cd "$parent/$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >../SHA256SUMS)
  mv "$parent/SHA256SUMS" "$parent/$folder/"
  find "$parent" -type d -exec chmod 0755 {} +
  find "$parent" -type f -exec chmod 0644 {} +
  find "$parent" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$parent" && find "$folder" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -@ "$dist/$folder.zip")
}

# unpack NAME EXPECTED: dist/NAME.zip unpacked in a fresh folder must hold NAME/ with exactly
# the files EXPECTED lists (one a line, sorted); sets $unpacked to that NAME/.
unpack() {
  local zip_name=$1 expected=$2 fresh=$build/unpacked/$1
  rm -rf "$fresh"
  mkdir -p "$fresh"
  unzip -q "$dist/$zip_name.zip" -d "$fresh"
  unpacked=$fresh/$zip_name
  local found
  found=$(cd "$fresh" && find . -type f | sed "s|^\./$zip_name/||" | LC_ALL=C sort)
  [ "$found" = "$expected" ] || fail "$zip_name.zip should hold $zip_name/ with exactly:
$expected
but holds:
$(cd "$fresh" && find . -type f)"
}

# check_sums FOLDER: its SHA256SUMS holds and lists every other file in it.
check_sums() {
  (cd "$1" && sha256sum --quiet -c SHA256SUMS) || fail "the SHA256SUMS of $1 does not hold"
  [ "$(wc -l <"$1/SHA256SUMS")" -eq "$(($(find "$1" -type f | wc -l) - 1))" ] \
    || fail "the SHA256SUMS of $1 does not list every other file"
  echo "SHA256SUMS holds for all $(wc -l <"$1/SHA256SUMS") files"
}

if [ "$mode" != check ]; then
  step "packing $name.zip $(seconds)"
  stage=$build/stage/$name
  rm -rf "$build/stage" "$dist"
  mkdir -p "$stage/pictures" "$dist"
  cp "$program" "$stage/"
  cp docs/pictures/*.png "$stage/pictures/"
  python3 scripts/guide_html.py render docs/guide.md "$stage/guide.html" "Updating your YAVO TLB-7"
  # Windows line ends, for Notepad.
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' scripts/release_readme.txt >"$stage/README.txt"
  zip_folder "$build/stage" "$name"
  echo "wrote $dist/$name.zip ($(stat -c %s "$dist/$name.zip") bytes)"

  step "packing $web_name.zip $(seconds)"
  web_stage=$web_build/stage/$web_name
  rm -rf "$web_build/stage"
  mkdir -p "$web_stage"
  find "$web_build/page" -maxdepth 1 -type f -exec cp {} "$web_stage/" \;
  # The headers a host must send, as the page's server sends them.
  headers=$(python3 scripts/web_serve.py "$web_build/page" --headers | sed 's/^/  /')
  python3 -c 'import sys; sys.stdout.write(sys.stdin.read().replace("@VERSION@", sys.argv[1]).replace("@HEADERS@", sys.argv[2]))' \
    "$version" "$headers" <scripts/release_web_readme.txt >"$web_stage/README.txt"
  zip_folder "$web_build/stage" "$web_name"
  echo "wrote $dist/$web_name.zip ($(stat -c %s "$dist/$web_name.zip") bytes)"
  (cd "$dist" && sha256sum "$name.zip" "$web_name.zip" >SHA256SUMS)
  echo "wrote $dist/SHA256SUMS"
fi

step "checking the downloads' checksums $(seconds)"
for zip in "$name.zip" "$web_name.zip"; do
  [ -f "$dist/$zip" ] || fail "no $dist/$zip"
  grep -q "  $zip\$" "$dist/SHA256SUMS" || fail "dist/SHA256SUMS does not list $zip"
done
(cd "$dist" && sha256sum -c SHA256SUMS) || fail "dist/SHA256SUMS does not match the zips"

step "unpacking in a fresh folder and checking its sums $(seconds)"
unpack "$name" "$( (echo README.txt; echo SHA256SUMS; echo TLB7Updater.exe; echo guide.html
                    cd docs && ls pictures/*.png) | LC_ALL=C sort)"
check_sums "$unpacked"
python3 scripts/guide_html.py check "$unpacked/guide.html" || fail "guide.html is incomplete"

step "the program's version resource"
python3 scripts/exe_version.py "$unpacked/TLB7Updater.exe" \
  CompanyName=YAVO ProductName="YAVO TLB-7 Firmware Updater" FileDescription="YAVO TLB-7 Firmware Updater" \
  FileVersion="$version" ProductVersion="$version" FileVersionNumber="$version.0" \
  OriginalFilename=TLB7Updater.exe LegalCopyright="Copyright (C) 2026 YAVO" \
  || fail "the version resource does not say what it should"

step "the same sources built in another folder give the same program $(seconds)"
if [ -z "$reference" ]; then
  rm -rf "$again"
  configure "$again"
  # A cache must not be what makes the two equal.
  CCACHE_DISABLE=1 cmake --build "$again" --target TLB7Updater -j "$jobs"
  reference=$again/app/TLB7Updater.exe
fi
cmp "$unpacked/TLB7Updater.exe" "$reference" \
  || fail "TLB7Updater.exe differs from $reference: the build is not reproducible"
echo "TLB7Updater.exe equals $reference byte for byte ($(sha256sum <"$reference" | cut -c1-16)...)"

step "running the unpacked program through the main job under Wine $(seconds)"
cp "$build/e2e/bin/winmm.dll" "$build/e2e/bin/uidriver.exe" "$unpacked/"
TLB7_WIN_BUILD=$build TLB7_WALK_BIN=$unpacked ./run --walk || fail "the unpacked program did not complete the main job"

step "unpacking the web page in a fresh folder and checking its files $(seconds)"
unpack "$web_name" "$(printf '%s\n' $web_files | LC_ALL=C sort)"
web_unpacked=$unpacked
check_sums "$web_unpacked"
python3 - "$web_unpacked" <<'EOF_LOADS' || fail "index.html loads what the folder does not hold"
import os, re, sys
folder = sys.argv[1]
page = open(os.path.join(folder, "index.html"), encoding="utf-8").read()
loaded = re.findall(r'(?:src|href)="([^"]+)"', page)
missing = [name for name in loaded if "/" in name or ":" in name or not os.path.isfile(os.path.join(folder, name))]
if missing or not loaded:
    sys.exit("index.html loads %s: not files of its own folder" % missing)
print("index.html loads %d files, all of its own folder" % len(loaded))
EOF_LOADS
while IFS= read -r header; do
  grep -qxF "  $header" "$web_unpacked/README.txt" || fail "README.txt does not give the host the header $header"
done < <(python3 scripts/web_serve.py "$web_unpacked" --headers)
echo "README.txt gives the host every header the page needs"

step "walking the unpacked web page through the main job in headless Chromium $(seconds)"
TLB7_WEB_BUILD=$web_build TLB7_WALK_PAGE=$web_unpacked ./run --web --walk \
  || fail "the unpacked web page did not complete the main job"

step "$name.zip and $web_name.zip are made and checked $(seconds)"
