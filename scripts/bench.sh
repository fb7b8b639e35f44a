#!/usr/bin/env bash
# Benchmarks: builds the release native build in build/bench with the
# benchmarks (-DTLB7_BENCH=ON), runs every one, prints the report and writes
# it to build/bench/report/ (report.txt, latency.png, results.json).
#
#   scripts/bench.sh                       everything, 3 runs per figure (about 10 minutes)
#   BENCH_REPEATS=5 scripts/bench.sh       more runs per figure
#   scripts/bench.sh --only fast,instant   some of: slow fast instant sweep scale codec
#
# Exits non-zero when a benchmark could not run or a goal was missed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh

echo "=== building build/bench (native, Release, benchmarks)"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTLB7_BENCH=ON >/dev/null
cmake --build build/bench --target tlb7_update_bench tlb7_codec_bench -j "${TLB7_JOBS:-2}"

echo "=== running the benchmarks"
python3 bench/report.py --build build/bench --out build/bench/report --repeats "${BENCH_REPEATS:-3}" "$@"
