#!/usr/bin/env bash
# Makes the release that a device owner downloads, then checks it as the owner gets it.
#
#   scripts/release.sh           builds TLB7Updater.exe from a clean build folder
#                                (build/release), writes dist/TLB7Updater-<version>.zip and
#                                dist/SHA256SUMS, then checks them
#   scripts/release.sh --pack    packs again from build/release as it stands (say, after a change of
#                                the guide), then checks
#   scripts/release.sh --check   checks what dist/ holds against build/release, without building
#
#   --reference EXE   the second build for the byte-for-byte comparison is EXE (a build of the
#                     same commit in another folder: ./test passes its build/win one); without it
#                     the program is built again in build/release-again
#   --dirty           allow uncommitted changes (a trial, never a release to publish)
#
# The check: dist/SHA256SUMS holds for the zip; the zip unpacks in a fresh folder into exactly
# the program, guide.html with its pictures, README.txt and SHA256SUMS, whose sums hold; the
# guide's pictures and in-page links are all there; the program's version resource names this
# version; the program equals the second build byte for byte; and, started from the unpacked
# folder under Wine against the virtual TLB-7 (the test winmm.dll put beside it), it goes
# through the main job as ./run --walk does. Exits non-zero on the first failure.
#
# CMake's default generator builds, unless CMAKE_GENERATOR says otherwise. The zip is
# reproducible too: its file times are SOURCE_DATE_EPOCH (default: the commit's time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TLB7_JOBS:-2}
build=$root/build/release
again=$root/build/release-again
dist=$root/dist

mode=make
reference=""
dirty=no
while [ $# -gt 0 ]; do
  case "$1" in
    --check) mode=check ;;
    --pack) mode=pack ;;
    --reference) reference=$(realpath "$2"); shift ;;
    --dirty) dirty=yes ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
fi
[ -f "$build/CMakeCache.txt" ] || fail "no build in $build: run scripts/release.sh without options first"
version=$(version_of "$build")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name=TLB7Updater-$version
program=$build/app/TLB7Updater.exe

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
  (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >../SHA256SUMS)
  mv "$build/stage/SHA256SUMS" "$stage/"
  # Same commit, same zip: fixed times, modes and order, no extra fields.
  find "$build/stage" -type d -exec chmod 0755 {} +
  find "$build/stage" -type f -exec chmod 0644 {} +
  find "$build/stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$build/stage" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -@ "$dist/$name.zip")
  (cd "$dist" && sha256sum "$name.zip" >SHA256SUMS)
  echo "wrote $dist/$name.zip ($(stat -c %s "$dist/$name.zip") bytes) and $dist/SHA256SUMS"
fi

step "checking the download's checksum $(seconds)"
[ -f "$dist/$name.zip" ] || fail "no $dist/$name.zip"
(cd "$dist" && sha256sum -c SHA256SUMS) || fail "dist/SHA256SUMS does not match the zip"

step "unpacking in a fresh folder and checking its sums $(seconds)"
fresh=$build/unpacked
rm -rf "$fresh"
mkdir -p "$fresh"
unzip -q "$dist/$name.zip" -d "$fresh"
unpacked=$fresh/$name
expected=$( (echo README.txt; echo SHA256SUMS; echo TLB7Updater.exe; echo guide.html
             cd docs && ls pictures/*.png) | LC_ALL=C sort)
found=$(cd "$fresh" && find . -type f | sed "s|^\./$name/||" | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "the zip should hold $name/ with exactly:
$expected
but holds:
$(cd "$fresh" && find . -type f)"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "the zip's SHA256SUMS does not hold"
[ "$(wc -l <"$unpacked/SHA256SUMS")" -eq "$(($(echo "$expected" | wc -l) - 1))" ] \
  || fail "SHA256SUMS does not list every other file"
echo "SHA256SUMS holds for all $(wc -l <"$unpacked/SHA256SUMS") files"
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

step "$name.zip is made and checked $(seconds)"
