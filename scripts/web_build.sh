#!/usr/bin/env bash
# Builds the web page with Debian's emscripten into build/web/page/ (plain
# static files: index.html, the program's .js/.wasm and worker, the page's
# scripts, styles and icon), installing what is missing first (emscripten and
# node-acorn among it, by scripts/install_deps.sh).
#
#   scripts/web_build.sh            configure (once) and build
#   TLB7_WEB_BUILD=DIR              another build folder (default build/web)
#   TLB7_JOBS=N                     parallel jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install_deps.sh

# Debian's emscripten needs acorn from Debian's node modules; a node that is
# not Debian's does not look there on its own.
acorn_package=$(dpkg -L node-acorn | grep '/acorn/package.json$' || true)
acorn_dir=$(dirname "$(dirname "${acorn_package%%$'\n'*}")")
export NODE_PATH="${acorn_dir}${NODE_PATH:+:$NODE_PATH}"

build=${TLB7_WEB_BUILD:-$root/build/web}
if [ ! -f "$build/build.ninja" ]; then
  emcmake cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTLB7_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "${TLB7_JOBS:-2}"
echo "the page: $build/page/"
