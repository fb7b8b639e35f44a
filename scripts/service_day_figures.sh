#!/usr/bin/env bash
# Prints the figures of a service bench's day in one process
# (tests/unit/service_day_test.cpp): a whole day in the release build
# (build/reliability), and shorter days under ASan+UBSan and under TSan
# (build/address, build/thread, as ./test configures them).
#
#   scripts/service_day_figures.sh                      # 500 procedures from a new seed
#   DAY_SEED=1234 DAY_PROCEDURES=800 scripts/service_day_figures.sh
#   SAN_PROCEDURES=40 ...                               # procedures of each sanitizer day
#
# Each day's output is kept in build/reliability/figures/day-*.log.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${TLB7_JOBS:-2}
procedures=${DAY_PROCEDURES:-500}
san_procedures=${SAN_PROCEDURES:-60}
seed=${DAY_SEED:-$(( $(date +%s) % 1000000000 ))}
out="$root/build/reliability/figures"

say() { printf '%s\n' "$*" >&2; }

build() {  # folder, extra cmake arguments...
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$dir" --target service_day_test -j "$jobs" >"$dir/service-day-build.log" 2>&1
}

# One day: folder, procedures, log. Echoes the summary's fields and the
# process's exit status and sanitizer reports.
run_day() {
  local dir=$1 count=$2 log=$3 status reports
  TSAN_OPTIONS="second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
    DAY_SEED=$seed DAY_PROCEDURES=$count "$dir/tests/unit/service_day_test" >"$log" 2>&1
  status=$?
  reports=$(grep -c -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|runtime error:' "$log")
  echo "status=$status reports=$reports $(grep '^service day summary:' "$log" | sed 's/^service day summary: //')"
}

field() {  # line, name -> value
  sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1"
}

mkdir -p "$out"
say "building the release build in build/reliability"
build build/reliability -DCMAKE_BUILD_TYPE=Release || { say "build failed: see build/reliability/service-day-build.log"; exit 1; }
say "running a day of $procedures procedures from seed $seed"
release=$(run_day build/reliability "$procedures" "$out/day-release.log")

sanitizer_lines=()
for sanitizer in address thread; do
  say "building and running a day of $san_procedures procedures under the $sanitizer sanitizer"
  if build "build/$sanitizer" -DCMAKE_BUILD_TYPE=Debug -DTLB7_SANITIZE=$sanitizer; then
    sanitizer_lines+=("$sanitizer $(run_day "build/$sanitizer" "$san_procedures" "$out/day-$sanitizer.log")")
  else
    sanitizer_lines+=("$sanitizer status=build-failed reports=-")
  fi
done

printf '\nA service bench'"'"'s day in one process (seed %s, %s)\n\n' "$seed" "$(date '+%Y-%m-%d %H:%M')"
printf '| figure | release, %s procedures |' "$procedures"
for line in "${sanitizer_lines[@]}"; do printf ' %s, %s procedures |' "${line%% *}" "$san_procedures"; done
printf '\n|---|---:|'
for line in "${sanitizer_lines[@]}"; do printf -- '---:|'; done
printf '\n'
row() {  # title, field
  printf '| %s | %s |' "$1" "$(field "$release" "$2")"
  for line in "${sanitizer_lines[@]}"; do printf ' %s |' "$(field "$line" "$2")"; done
  printf '\n'
}
row "procedures run" procedures
row "completed over the image" completed
row "... of which read back" read_back
row "version reports as held" reported
row "failed with their text" failed
row "windows closed mid-update" closed
row "completed over wrong flash" wrong_flash
row "wrong version reports" wrong_report
row "other endings" other
row "not as their kind may end" not_as_it_may
row "sanitizer reports" reports
row "seconds" seconds
printf '\nWhat the process holds at procedure %s and at the end (release):\n' "$(field "$release" early_at)"
grep '^service day at procedure' "$out/day-release.log" | sed 's/^service day /  /'
printf '\nBy kind (release):\n'
grep -E '^service day: [a-zA-Z ]+: ' "$out/day-release.log" | sed 's/^service day: /  /'

status=0
for line in "release $release" "${sanitizer_lines[@]}"; do
  [ "$(field "$line" status)" = 0 ] || status=1
  [ "$(field "$line" reports)" = 0 ] || status=1
done
exit $status
