#!/usr/bin/env bash
# Builds the page's stand-in TLB-7 alone (tests/web: the stand-in and its tests) with Debian's
# emscripten into build/web-standin/standin/tlb7-standin.js. The web build
# makes the same file as part of itself; this is for working on the stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's emscripten needs acorn, which a node that is not Debian's does not
# find where Debian puts it.
acorn_dir=$(dpkg -L node-acorn 2>/dev/null | grep -m1 '/nodejs/acorn$' || true)
[ -n "$acorn_dir" ] && export NODE_PATH=$(dirname "$acorn_dir")${NODE_PATH:+:$NODE_PATH}
build=${1:-build/web-standin}
emcmake cmake -S tests/web -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${TLB7_JOBS:-2}"
echo "stand-in: $build/standin/tlb7-standin.js"
