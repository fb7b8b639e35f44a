#!/usr/bin/env bash
# Benchmarks: builds the release native build with the benchmarks
# (-DTLB7_BENCH=ON), the win build and the web build, runs every benchmark
# (the native ones, the update under the Windows timer model, the real program
# under Wine with Xvfb and a Wine prefix of its own, the web page in headless
# Chromium against the stand-in TLB-7), prints the report and writes it to
# <native build>/report/ (report.txt, latency.png, wine.png, results.json).
#
#   scripts/bench.sh                       everything, 3 runs per figure (about 25 minutes)
#   BENCH_REPEATS=5 scripts/bench.sh       more runs per figure
#   scripts/bench.sh --only wine,instant   some of: slow fast instant sweep scale codec timer models wine web
#   scripts/bench.sh --before OLD.json     show an earlier run's Wine figures beside (report and plot)
#   BENCH_BUILD=build/x BENCH_WIN_BUILD=build/y scripts/bench.sh   other build folders
#                                          (defaults: build/bench and build/bench-win)
#
# Exits non-zero when a benchmark could not run or a goal was missed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
native=${BENCH_BUILD:-build/bench}
win=${BENCH_WIN_BUILD:-build/bench-win}
jobs=${TLB7_JOBS:-2}

# The Wine and web parts are skipped when --only leaves them out.
want_wine=1
want_web=1
previous=""
for arg in "$@"; do
  if [ "$previous" = "--only" ] && [[ ",$arg," != *",wine,"* ]]; then want_wine=0; fi
  if [ "$previous" = "--only" ] && [[ ",$arg," != *",web,"* ]]; then want_web=0; fi
  previous=$arg
done

scripts/install_deps.sh

echo "=== building $native (native, Release, benchmarks)"
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTLB7_BENCH=ON >/dev/null
cmake --build "$native" --target tlb7_update_bench tlb7_codec_bench -j "$jobs"

wine_args=()
if [ $want_wine = 1 ]; then
  echo "=== building $win (MinGW-w64, Release: the program, the test winmm.dll, the floor client)"
  cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$win" --target tlb7_wine_bench_bin -j "$jobs"

  echo "=== Xvfb and a Wine prefix for the benchmark"
  E2E_WORK="$root/$win/wine-bench"
  # shellcheck source=scripts/e2e_wine.sh
  source scripts/e2e_wine.sh
  e2e_start_display
  trap 'e2e_stop_wine; e2e_stop_display' EXIT
  # Called as a condition: a Wine helper that answers oddly does not end the
  # run; a prefix that cannot be made does.
  if ! e2e_prepare_prefix keep plain; then
    echo "no Wine prefix in $E2E_WORK"
    exit 1
  fi
  wine_args=(--wine-bin "$root/$win/bench/wine-bin")
fi

if [ $want_web = 1 ]; then
  echo "=== building the web build (the page and the stand-in TLB-7)"
  scripts/web_build.sh
fi

echo "=== running the benchmarks"
python3 bench/report.py --build "$native" --out "$native/report" --repeats "${BENCH_REPEATS:-3}" \
  "${wine_args[@]}" "$@"
