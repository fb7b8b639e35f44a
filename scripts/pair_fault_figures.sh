#!/usr/bin/env bash
# Prints the figures of the pair-fault enumeration (tests/unit/pair_faults_test.cpp)
# as a table: every single fault and every pair of faults at every reply of the
# small update and of the version check, and the triples that hold a refusal
# within four consecutive replies; every single fault and pair on the read-back
# path of an update whose read-back repairs a sector (from its first read on:
# the repair's erase and rewrites, the reads again, Finish). Release build in
# build/reliability.
#
#   scripts/pair_fault_figures.sh                  # singles, pairs and triples
#   PAIR_FAULTS=all scripts/pair_fault_figures.sh  # singles and pairs only
#
# The whole log, with the fault script of every run that ended wrong, is kept in
# build/reliability/figures/pair_faults.log; one script is replayed with
#   FAULT_SCRIPT=execute/4:undone build/reliability/tests/unit/pair_faults_test --gtest_filter='*Replay*'
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TLB7_JOBS:-2}
mode=${PAIR_FAULTS:-triples}
out="$root/build/reliability/figures"
log="$out/pair_faults.log"

say() { printf '%s\n' "$*" >&2; }

say "building pair_faults_test in build/reliability (release)"
mkdir -p build/reliability "$out"
if ! { cmake -S "$root" -B build/reliability -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
       cmake --build build/reliability --target pair_faults_test -j "$jobs" \
         >build/reliability/pair-faults-build.log 2>&1; }; then
  say "build failed: see build/reliability/pair-faults-build.log"; exit 1
fi

say "running the enumeration (PAIR_FAULTS=$mode)"
start=$(date +%s)
PAIR_FAULTS=$mode build/reliability/tests/unit/pair_faults_test \
  --gtest_filter='PairFaults.Execute:PairFaults.VersionCheck:PairFaults.Repair' >"$log" 2>&1
status=$?
seconds=$(( $(date +%s) - start ))
crashed=0
[ "$status" -gt 1 ] && crashed=1

# "pair faults: execute pairs: runs=4456 seconds=248.4 completed=... hang=0 ..."
field() {  # part, key
  grep "^pair faults: $1: " "$log" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1
}
parts=("execute singles" "execute pairs" "execute triples with a refusal"
       "check singles" "check pairs" "check triples with a refusal"
       "repair singles" "repair pairs")
row() {  # label, key
  local line="| $1 |" part value
  for part in "${parts[@]}"; do
    value=$(field "$part" "$2")
    line+=" ${value:--} |"
  done
  printf '%s\n' "$line"
}

printf '| figure | update: singles | update: pairs | update: triples | version check: singles | version check: pairs | version check: triples | read-back repair: singles | read-back repair: pairs |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|\n'
row "scripts run" runs
row "completed, written range equal to the image" completed
row "failed with its error text, controls back" failed
row "report of the tags the device holds" reported
row "completed over wrong flash" wrong-flash
row "report with a wrong tag" wrong-report
row "any other ending" other
row "hangs" hang
row "runs run again (a starved thread took them off their script)" reruns
row "runs still off their script" unsettled
row "seconds" seconds
printf '\ncrashes: %d; whole command: %d s; failing scripts: %d; triples completed over wrong flash: %d (see %s)\n' \
  "$crashed" "$seconds" "$(grep -c '^FAULT_SCRIPT=' "$log")" "$(grep -c '^undetected: ' "$log")" "${log#$root/}"
grep -E '^(FAULT_SCRIPT=|undetected: )' "$log" | head -n 40
exit "$status"
