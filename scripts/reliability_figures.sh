#!/usr/bin/env bash
# Prints the reliability figures in one table: the fault matrix, the full
# randomised soak, the adversarial rows, the read-back's repair table and the
# interruption sweep at every exchange (release build in build/reliability), the soak once more under
# ASan+UBSan and under TSan (build/address, build/thread, as ./test configures
# them), and the fuzzing executions (build/fuzz, when ./test made it).
#
#   scripts/reliability_figures.sh            # 1000 soak runs from a new seed
#   SOAK_SEED=1234 SOAK_RUNS=500 scripts/reliability_figures.sh
#   SAN_RUNS=4 FUZZ_SECONDS=10 ...            # sanitizer soak runs, seconds per fuzz target
#   SWEEP_STRIDE=41 ...                       # cut at every 41st exchange only
#
# Per-run lines and traces of bad runs are kept in build/reliability/figures/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TLB7_JOBS:-2}
soak_runs=${SOAK_RUNS:-1000}
sweep_stride=${SWEEP_STRIDE:-1}
soak_seed=${SOAK_SEED:-$(( $(date +%s) % 1000000000 ))}
san_runs=${SAN_RUNS:-6}
fuzz_seconds=${FUZZ_SECONDS:-10}
batch=50
out="$root/build/reliability/figures"

say() { printf '%s\n' "$*" >&2; }

build() {  # folder, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$dir" --target fault_matrix_test soak_test adversarial_replies_test interruption_sweep_test \
      repair_table_test \
      -j "$jobs" >"$dir/reliability-build.log" 2>&1
}

say "building the release build in build/reliability"
mkdir -p build/reliability
if ! build build/reliability -DCMAKE_BUILD_TYPE=Release; then
  say "build failed: see build/reliability/reliability-build.log"; exit 1
fi
mkdir -p "$out"
rm -f "$out"/*.log

# --- fault matrix -----------------------------------------------------------
say "running the fault matrix"
start=$(date +%s)
build/reliability/tests/unit/fault_matrix_test --gtest_filter='*/FaultMatrix.*' >"$out/matrix.log" 2>&1
matrix_status=$?
matrix_seconds=$(( $(date +%s) - start ))
matrix_rows=$(grep -c '^fault matrix row ' "$out/matrix.log")
row_count() { grep '^fault matrix row ' "$out/matrix.log" | grep -c "$1"; }
matrix_completed=$(row_count 'ending=completed result=as-written')
matrix_failed=$(row_count 'ending=failed result=as-written')
matrix_report=$(row_count 'ending=report result=as-written')
matrix_closed=$(row_count 'ending=closed result=as-written')
matrix_differs=$(row_count 'result=differs')
matrix_crash=0
[ "$matrix_status" -gt 1 ] && matrix_crash=1

# --- adversarial rows and the interruption sweep --------------------------------
say "running the adversarial rows"
build/reliability/tests/unit/adversarial_replies_test >"$out/adversarial.log" 2>&1
adversarial_status=$?
adversarial_rows=$(grep -c '^\[       OK \]\|^\[  FAILED  \] Attacks' "$out/adversarial.log")
adversarial_ok=$(grep -c '^\[       OK \]' "$out/adversarial.log")
adversarial_wrong=$(grep -c 'completed over wrong flash' "$out/adversarial.log")
adversarial_crash=0
[ "$adversarial_status" -gt 1 ] && adversarial_crash=1

say "running the repair table"
build/reliability/tests/unit/repair_table_test >"$out/repairs.log" 2>&1
repairs_status=$?
repairs_rows=$(grep -c '^repair row ' "$out/repairs.log")
repairs_completed=$(grep -c '^repair row .*: completed over the image' "$out/repairs.log")
repairs_failed=$(grep -c '^repair row .*: failed ' "$out/repairs.log")
repairs_wrong=$(grep -c '^repair row .*: COMPLETED OVER WRONG FLASH' "$out/repairs.log")
repairs_other=$(grep -c '^repair row .*: OTHER ENDING' "$out/repairs.log")
repairs_differs=$(grep -c '^\[  FAILED  \] Repairs/' "$out/repairs.log")
repairs_crash=0
[ "$repairs_status" -gt 1 ] && repairs_crash=1

say "running the interruption sweep (every exchange when SWEEP_STRIDE is 1: about 20 minutes)"
start=$(date +%s)
SWEEP_STRIDE=$sweep_stride build/reliability/tests/unit/interruption_sweep_test >"$out/sweep.log" 2>&1
sweep_status=$?
sweep_seconds=$(( $(date +%s) - start ))
sweep_line() {  # test name -> "good cuts"
  sed -n "s/^interruption sweep $1: \([0-9]*\) of \([0-9]*\) cuts.*/\1 \2/p" "$out/sweep.log"
}
read -r sweep_unplug_good sweep_unplug_cuts < <(sweep_line Unplugged)
read -r sweep_close_good sweep_close_cuts < <(sweep_line WindowClosed)
sweep_unplug_good=${sweep_unplug_good:-0}; sweep_unplug_cuts=${sweep_unplug_cuts:-0}
sweep_close_good=${sweep_close_good:-0}; sweep_close_cuts=${sweep_close_cuts:-0}
sweep_cuts=$(( sweep_unplug_cuts + sweep_close_cuts ))
sweep_good=$(( sweep_unplug_good + sweep_close_good ))
sweep_crash=0
[ "$sweep_status" -gt 1 ] && sweep_crash=1

# --- soak -------------------------------------------------------------------
# Batches of separate processes: a crash or a hang costs one batch only.
# Counts come from the per-run lines, so a batch that dies still counts.
soak_counts() {  # log file -> "started completed wrong failed closed unexpected"
  local log=$1
  printf '%s %s %s %s %s %s\n' \
    "$(grep -c '^soak seed .*: device ' "$log")" \
    "$(grep -c -- '-> completed, MAIN = image' "$log")" \
    "$(grep -c -- '-> COMPLETED WITH WRONG FLASH' "$log")" \
    "$(grep -c -- '-> failed' "$log")" \
    "$(grep -c -- '-> closed' "$log")" \
    "$(grep -c -- '-> UNEXPECTED' "$log")"
}

run_soak() {  # binary, runs, seed, log, environment... ; echoes "hangs crashes"
  local binary=$1 runs=$2 seed=$3 log=$4; shift 4
  local hangs=0 crashes=0 done=0 status
  : >"$log"
  while [ "$done" -lt "$runs" ]; do
    local n=$(( runs - done < batch ? runs - done : batch ))
    env "$@" SOAK_SEED=$(( seed + done )) SOAK_RUNS=$n "$binary" >>"$log" 2>&1
    status=$?
    if [ "$status" -eq 3 ]; then hangs=$(( hangs + 1 ));
    elif [ "$status" -gt 1 ]; then crashes=$(( crashes + 1 )); echo "soak process ended with status $status" >>"$log"; fi
    done=$(( done + n ))
  done
  echo "$hangs $crashes"
}

say "running the soak: $soak_runs runs from seed $soak_seed"
start=$(date +%s)
read -r soak_hangs soak_crashes < <(run_soak build/reliability/tests/unit/soak_test "$soak_runs" "$soak_seed" "$out/soak.log")
soak_seconds=$(( $(date +%s) - start ))

# --- soak under the sanitizers ----------------------------------------------
san_report_lines='ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:'
san_summary=()
san_reports_total=0
san_runs_total=0
san_seed=$(( soak_seed + soak_runs ))  # runs of their own, after the release runs
for sanitizer in address thread; do
  dir=build/$sanitizer
  say "building and running the soak under the $sanitizer sanitizer ($dir, $san_runs runs)"
  if ! build "$dir" -DCMAKE_BUILD_TYPE=Debug -DTLB7_SANITIZE=$sanitizer; then
    san_summary+=("$sanitizer: build failed"); continue
  fi
  log="$out/soak-$sanitizer.log"
  rm -f "$log"
  read -r hangs crashes < <(run_soak "$dir/tests/unit/soak_test" "$san_runs" "$san_seed" "$log" \
    ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" TSAN_OPTIONS="halt_on_error=0 report_signal_unsafe=0")
  reports=$(grep -cE "$san_report_lines" "$log")
  read -r started _ _ _ _ _ < <(soak_counts "$log")
  san_reports_total=$(( san_reports_total + reports ))
  san_runs_total=$(( san_runs_total + started ))
  soak_hangs=$(( soak_hangs + hangs ))
  san_summary+=("$sanitizer: $started runs, $reports reports, $hangs hangs, $crashes crashed processes")
  san_seed=$(( san_seed + san_runs ))
done

# Release and sanitizer runs together.
cat "$out/soak.log" "$out/soak-address.log" "$out/soak-thread.log" >"$out/soak-all.log" 2>/dev/null
read -r soak_started soak_completed soak_wrong soak_failed soak_closed soak_unexpected < <(soak_counts "$out/soak-all.log")
soak_read_back=$(grep -c -- '-> .*\[read back\]' "$out/soak-all.log")
soak_read_back_completed=$(grep -c -- '-> completed, MAIN = image \[read back\]' "$out/soak-all.log")
soak_updated_again=$(grep -c -- '\[updated again\]' "$out/soak-all.log")
soak_crashes=$(grep -c 'soak process ended with status' "$out/soak-all.log")

# Runs whose mix has an erase that did not happen, by outcome: each run's
# device line and its outcome line share the seed.
erase_fault_outcomes() {  # log file -> "N runs: a completed, b failed, ..."
  awk '/^soak seed [0-9]+ .*: device / {
         seed = $3; erase[seed] = ($0 ~ /status-erase|drop-erase|drop-reply/) }
       /^soak seed [0-9]+ .* -> / {
         if (erase[$3]) { runs++
           if ($0 ~ /-> completed, MAIN = image/) completed++
           else if ($0 ~ /-> COMPLETED WITH WRONG FLASH/) wrong++
           else if ($0 ~ /-> failed/) failed++
           else if ($0 ~ /-> closed/) closed++
           else other++ } }
       END { printf "%d runs: %d completed with MAIN equal to the image, %d failed with the right text, %d closed, %d completed with wrong flash, %d unexpected",
             runs, completed, failed, closed, wrong, other }' "$1"
}

# --- fuzzing ------------------------------------------------------------------
fuzz_text="not run (no build/fuzz: ./test makes it)"
if [ -d build/fuzz/tests/fuzz ]; then
  fuzz_total=0
  fuzz_parts=()
  for target in build/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    execs=""
    if [ -f build/fuzz/Testing/Temporary/LastTest.log ]; then
      # The stats that libFuzzer printed at the end of this target's ctest run.
      execs=$(awk -v t="$name" '/^[0-9]+\/[0-9]+ Testing: / {on = ($NF == t)}
                                 on && /stat::number_of_executed_units:/ {print $2; exit}' \
        build/fuzz/Testing/Temporary/LastTest.log)
    fi
    if [ -z "$execs" ]; then
      corpus=$(mktemp -d)
      cp -r "build/fuzz/tests/fuzz/corpus/$name/." "$corpus/" 2>/dev/null
      execs=$("$target" "$corpus" -max_total_time="$fuzz_seconds" -print_final_stats=1 2>&1 |
        awk '/stat::number_of_executed_units:/ {print $2}')
      rm -rf "$corpus"
    fi
    fuzz_parts+=("$name ${execs:-?}")
    fuzz_total=$(( fuzz_total + ${execs:-0} ))
  done
  fuzz_text="$fuzz_total ($(IFS=,; echo "${fuzz_parts[*]}" | sed 's/,/, /g'))"
fi

# --- the table ----------------------------------------------------------------
# The sweep's scenarios are its cut runs and the Execute after each.
scenarios=$(( matrix_rows + soak_started + adversarial_rows + repairs_rows + 2 * sweep_cuts ))
printf '\nReliability figures (%s, soak seed %s)\n\n' "$(date -u +%Y-%m-%d)" "$soak_seed"
printf '| figure | fault matrix | soak | adversarial | repairs | interruption sweep | total |\n|---|---:|---:|---:|---:|---:|---:|\n'
printf '| scenarios run | %d | %d | %d | %d | %d | %d |\n' "$matrix_rows" "$soak_started" "$adversarial_rows" \
  "$repairs_rows" $(( 2 * sweep_cuts )) "$scenarios"
printf '| completed with correct flash | %d | %d | %d | %d | %d | %d |\n' "$matrix_completed" "$soak_completed" \
  "$adversarial_ok" "$repairs_completed" "$sweep_good" \
  $(( matrix_completed + soak_completed + adversarial_ok + repairs_completed + sweep_good ))
printf '| ... of which read MAIN back first | - | %d | - | %d | - | %d |\n' "$soak_read_back_completed" \
  "$repairs_completed" $(( soak_read_back_completed + repairs_completed ))
printf '| failed with the right text | %d | %d | - | %d | %d | %d |\n' "$matrix_failed" "$soak_failed" "$repairs_failed" \
  "$sweep_unplug_cuts" $(( matrix_failed + soak_failed + repairs_failed + sweep_unplug_cuts ))
printf '| ... then updated by the next Execute | - | %d | - | - | %d | %d |\n' "$soak_updated_again" "$sweep_good" \
  $(( soak_updated_again + sweep_good ))
printf '| version check report as written down | %d | - | - | - | - | %d |\n' "$matrix_report" "$matrix_report"
printf '| window closed, ended silently | %d | %d | - | - | %d | %d |\n' "$matrix_closed" "$soak_closed" \
  "$sweep_close_cuts" $(( matrix_closed + soak_closed + sweep_close_cuts ))
printf '| completed with wrong flash | 0 | %d | %d | %d | %d | %d |\n' "$soak_wrong" "$adversarial_wrong" "$repairs_wrong" \
  $(( sweep_cuts - sweep_good )) $(( soak_wrong + adversarial_wrong + repairs_wrong + sweep_cuts - sweep_good ))
printf '| outcome not as written down / unexpected | %d | %d | %d | %d | - | %d |\n' "$matrix_differs" "$soak_unexpected" \
  $(( adversarial_rows - adversarial_ok )) $(( repairs_differs + repairs_other )) \
  $(( matrix_differs + soak_unexpected + adversarial_rows - adversarial_ok + repairs_differs + repairs_other ))
printf '| hangs | 0 | %d | 0 | 0 | 0 | %d |\n' "$soak_hangs" "$soak_hangs"
printf '| crashes | %d | %d | %d | %d | %d | %d |\n' "$matrix_crash" "$soak_crashes" "$adversarial_crash" \
  "$repairs_crash" "$sweep_crash" $(( matrix_crash + soak_crashes + adversarial_crash + repairs_crash + sweep_crash ))
printf '| sanitizer reports (soak, %d runs) | - | %d | - | - | - | %d |\n' "$san_runs_total" "$san_reports_total" \
  "$san_reports_total"
printf '| fuzz executions | %s | | | | | |\n' "$fuzz_text"
printf '\ninterruption sweep (stride %s, %s s): unplugged %s of %s, window closed %s of %s cuts left MAIN equal to the image after the next Execute\n' \
  "$sweep_stride" "$sweep_seconds" "$sweep_unplug_good" "$sweep_unplug_cuts" "$sweep_close_good" "$sweep_close_cuts"
printf 'soak runs that read MAIN back before they ended: %s of %s\n' "$soak_read_back" "$soak_started"
printf 'soak runs with an erase that did not happen (refused, silent, or busy with its final 0 lost): %s\n' \
  "$(erase_fault_outcomes "$out/soak-all.log")"
printf '\nmatrix: %s s; release soak: %s runs in %s s; under the sanitizers: %s\n' "$matrix_seconds" "$soak_runs" \
  "$soak_seconds" "$(IFS=';'; echo "${san_summary[*]}" | sed 's/;/; /g')"
if [ "$matrix_differs" -gt 0 ]; then
  printf '\nmatrix rows not as written down:\n'
  grep '^fault matrix row .*result=differs' "$out/matrix.log" | sed 's/^fault matrix row /  /'
fi
if [ "$soak_wrong" -gt 0 ] || [ "$soak_unexpected" -gt 0 ] || [ "$soak_hangs" -gt 0 ] || [ "$soak_crashes" -gt 0 ]; then
  printf '\nbad soak runs (repeat one with SOAK_SEED=<seed> SOAK_RUNS=1; traces in %s):\n' "${out#"$root"/}"
  grep -E -- '-> (COMPLETED WITH WRONG FLASH|UNEXPECTED)|soak HANG|ended with status' "$out/soak-all.log" | sed 's/^/  /'
fi
