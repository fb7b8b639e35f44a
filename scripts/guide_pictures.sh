#!/usr/bin/env bash
# Makes the pictures of the user's guide, docs/pictures/*.png: builds the
# Windows program, runs it under Wine on a private X server with the virtual
# TLB-7 (the test winmm.dll), drives it with uidriver.exe through the scenes
# the guide shows, and keeps each scene's windows, cropped and reduced to a
# small palette.
#
#   scripts/guide_pictures.sh                        builds in build/win, as ./run does
#   PICTURES_BUILD=build/elsewhere scripts/guide_pictures.sh
#
# docs/pictures is replaced only when every scene showed what the guide says
# it shows; otherwise the script exits non-zero and leaves it as it was. The
# full-screen shots stay in <build>/pictures/raw.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)
build=${PICTURES_BUILD:-build/win}
case $build in /*) ;; *) build=$root/$build ;; esac
out=$root/docs/pictures

scripts/install_deps.sh || exit 1

echo "=== building the win build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$build" --target tlb7_e2e_bin -j "${TLB7_JOBS:-2}" || exit 1

E2E_WORK=$build/pictures
E2E_BIN=$build/e2e/bin
# shellcheck source=scripts/e2e_wine.sh
source scripts/e2e_wine.sh

finish() {
  e2e_kill_started >/dev/null || true
  e2e_stop_wine
  e2e_stop_display >/dev/null
}
trap finish EXIT

raw=$E2E_WORK/raw
new=$raw/pictures
rm -rf "$raw"
mkdir -p "$new"
e2e_start_display || exit 1
e2e_prepare_prefix keep desktop || exit 1
e2e_wine_env

T=$E2E_TITLE
FOUND='Device found. \r\nReady for update.'
# The device holds back its answer to block 411 four times: the window stays
# half-way (block 411 starts at byte 839680) for about four seconds, and the
# missed answers make the updater read MAIN back before it completes. The
# answer to read 4 (the first after the three of Version Check) comes 5 s
# late, so the read-back stays on the screen with its bar at the start.
DEVICE="fault=drop-ack:411x4,delay-read:4=5000"
HALF_WAY='Data transmit  839680 / 1679360 '
scene=""

failed() {
  echo "FAILED in scene \"$scene\": $*"
  e2e_screenshot "$raw/failed.png"
  exit 1
}
ui() { e2e_ui "$@" >>"$raw/uidriver.log" 2>&1 || { tail -5 "$raw/uidriver.log"; failed "the window did not show what it should"; }; }
im() { convert "$@" || failed "convert $*"; }  # ImageMagick, stopping on failure

# shoot NAME: the whole screen once the last change is painted; sets $desktop
# to the colour of the empty desktop.
shoot() {
  sleep 0.5
  import -display "$DISPLAY" -window root "$raw/$1.png" || failed "import failed"
  desktop=$(im "$raw/$1.png" -format '%[pixel:p{1023,767}]' info:)
}

# keep NAME ARGS...: a picture of the guide, in at most 48 colours (the
# windows use few; the icons lose nothing visible).
keep() {
  local name=$1
  shift
  im "$@" -strip +dither -colors 48 "PNG8:$new/$name.png"
  echo "  $name.png ($(identify -format '%wx%h' "$new/$name.png"), $(stat -c %s "$new/$name.png") bytes)"
}

# picture NAME: the updater's window without the empty desktop around it.
# Its size is kept for the pictures with a box.
picture() {
  shoot "$1"
  im "$raw/$1.png" -bordercolor "$desktop" -border 1 -trim +repage "$raw/window.png"
  keep "$1" "$raw/window.png"
}

# picture_with_box NAME: the window (at the top left of the desktop) and the
# message box open in the middle of the screen, side by side.
picture_with_box() {
  shoot "$1"
  local size
  size=$(im "$raw/window.png" -format '%wx%h' info:)
  im "$raw/$1.png" -crop "$size+0+0" +repage "$raw/$1-window.png"
  im "$raw/$1.png" -fill "$desktop" -draw "rectangle 0,0,${size%x*},${size#*x}" \
    -bordercolor "$desktop" -border 1 -trim +repage "$raw/$1-box.png"
  keep "$1" "$raw/$1-window.png" "$raw/$1-box.png" -bordercolor "$desktop" -border 10 \
    -background "$desktop" -gravity center +append
}

start() { e2e_start_updater "$raw/updater-$1.log" "$2"; }

scene="found, Version Check, an update half-way, read back and completed"
echo "=== $scene"
start main "flash=$raw/flash.bin;$DEVICE"
ui wait-window "$T" 60 ";" text 1008 "$FOUND" ";" enabled 1 yes
picture found
ui wait-window "$T" 5 ";" click 1007 ";" wait-box 60 "Version Information"
picture_with_box version-check
ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1 yes 30
ui wait-window "$T" 5 ";" click 1 ";" wait-text 1003 "$HALF_WAY" 60 ";" text 1006 "2/2"
picture updating
ui wait-window "$T" 5 ";" wait-text 1003 "Verifying Flash memory." 60
picture verifying
ui wait-window "$T" 5 ";" wait-text 1003 "Version update completed." 180 ";" text 1006 "2/2" ";" progress 1002 end
picture completed
ui wait-window "$T" 5 ";" close
e2e_wait_exit "$E2E_LAST_PID" 10 || failed "the updater still runs after its window closed"

scene="an error box: the device is not in its update mode"
echo "=== $scene"
start mode "fault=begin-status:11"
ui wait-window "$T" 60 ";" click 1 ";" wait-box 60 "Error" ";" box "Error" "Please set the Version update mode."
picture_with_box error
ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" close
e2e_wait_exit "$E2E_LAST_PID" 10 || failed "the updater still runs after its window closed"

mkdir -p "$out"
# The web page's pictures are scripts/guide_web_pictures.sh's.
find "$out" -maxdepth 1 -name '*.png' ! -name 'web-*' -delete
cp "$new"/*.png "$out"/ || exit 1
echo "=== the pictures are in $out"
