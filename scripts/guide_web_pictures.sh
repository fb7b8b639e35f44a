#!/usr/bin/env bash
# Makes the web page's pictures of the user's guide, docs/pictures/web-*.png:
# builds the page, shows it in headless Chromium against the stand-in TLB-7
# through the scenes the guide shows (scripts/guide_web_pictures.mjs), and
# keeps each reduced to a small palette, as scripts/guide_pictures.sh keeps
# the Windows program's.
#
#   scripts/guide_web_pictures.sh                  builds in build/web, as ./run --web does
#   TLB7_WEB_BUILD=build/elsewhere scripts/guide_web_pictures.sh
#
# docs/pictures/web-*.png are replaced only when every scene showed what the
# guide says it shows; the full-size shots stay in <build>/pictures.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=$(realpath -m "${TLB7_WEB_BUILD:-build/web}")
out=docs/pictures

TLB7_WEB_BUILD=$build scripts/web_build.sh || exit 1
raw=$build/pictures
rm -rf "$raw"
mkdir -p "$raw/pictures"
echo "=== the page's scenes"
TLB7_WEB_PAGE_DIR=$build/page TLB7_STANDIN_JS=$build/standin/tlb7-standin.js \
  node scripts/guide_web_pictures.mjs "$raw" || { echo "FAILED: a scene did not show what it should"; exit 1; }
for shot in "$raw"/web-*.png; do
  name=$(basename "$shot")
  # At most 64 colours: the page's plain colours and its text lose nothing visible.
  convert "$shot" -strip +dither -colors 64 "PNG8:$raw/pictures/$name" || exit 1
  echo "  $name ($(identify -format '%wx%h' "$raw/pictures/$name"), $(stat -c %s "$raw/pictures/$name") bytes)"
done
rm -f "$out"/web-*.png
cp "$raw"/pictures/web-*.png "$out"/ || exit 1
echo "=== the pictures are in $out"
