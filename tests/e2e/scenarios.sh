#!/usr/bin/env bash
# End-to-end scenarios: the real TLB7Updater.exe under Wine, the virtual TLB-7
# behind the test winmm.dll, driven by uidriver.exe. One CTest test per
# scenario (tests/e2e/CMakeLists.txt):
#   scenarios.sh setup      fresh Wine prefix and Xvfb, shared by every scenario
#   scenarios.sh cleanup    stops them
#   scenarios.sh NAME       one scenario (see the functions below)
# Environment from CTest: TLB7_E2E_WORK (build/e2e), TLB7_E2E_BIN (the three
# programs), TLB7_IMAGE_DIR (the images the build embeds).
# TLB7_E2E_KEEP_PREFIX=1 reuses an existing prefix (saves its ~15 s set-up).
# Each scenario saves build/e2e-screenshots/<scenario>.png.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
E2E_WORK=${TLB7_E2E_WORK:?}
E2E_BIN=${TLB7_E2E_BIN:?}
images=${TLB7_IMAGE_DIR:?}
shots=$(dirname "$E2E_WORK")/e2e-screenshots
# shellcheck source=scripts/e2e_wine.sh
source "$here/../../scripts/e2e_wine.sh"

T=$E2E_TITLE
FOUND='Device found. \r\nReady for update.'
REPORT_BEFORE='BOOT:\t\t1.00         \nUPDATER: \t1.00         \nMAIN:\t\t1.00 -> 1.10 '
REPORT_AFTER='BOOT:\t\t1.00         \nUPDATER: \t1.00         \nMAIN:\t\t1.10 -> 1.10 '
MAIN_START=0x25A000

scenario=${1:?usage: scenarios.sh setup|cleanup|SCENARIO}
logs=$E2E_WORK/logs/$scenario

fail() {
  echo "FAIL ($scenario): $*"
  e2e_screenshot "$shots/$scenario-failed.png"
  for log in "$logs"/*.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -20 "$log"; }
  done
  e2e_kill_started
  [ "$scenario" = update_log ] && close_log_folder_window 1
  exit 1
}

ui() { e2e_ui "$@" || fail "uidriver: a step was not met (exit $?: 1 a step failed, 2 a bad command, anything else uidriver did not run to its verdict)"; }
shot() { e2e_screenshot "$shots/$1.png"; }
start() { e2e_start_updater "$logs/updater-$1.log" "${2:-}"; }

# The program must end by itself, leaving nothing behind.
ends_within() {
  e2e_wait_exit "$E2E_LAST_PID" "$1" || fail "the updater (pid $E2E_LAST_PID) still runs $1 s after its window closed"
}

# ---- discovery and the enable rule ----

discovery_found() {
  start 1
  ui wait-window "$T" 30 ";" title "$T" ";" text 1008 "$FOUND" ";" \
     enabled 1 yes ";" enabled 1007 yes ";" enabled 1004 yes ";" enabled 2 yes ";" text 1003 "" ";" text 1006 ""
  shot discovery_found
  ui wait-window "$T" 5 ";" close
  ends_within 10
}

discovery_none() {
  start 1 "none"
  ui wait-window "$T" 30 ";" text 1008 "No device found." ";" \
     enabled 1 no ";" enabled 1007 no ";" enabled 1004 yes ";" \
     click 1004 ";" wait-text 1008 "No device found." 10 ";" enabled 1 no
  shot discovery_none
  ui wait-window "$T" 5 ";" close
  ends_within 10
}

discovery_multiple() {
  start 1 "devices=2"
  ui wait-window "$T" 30 ";" text 1008 'Multiple devices found. \r\nConnect only one device.' ";" \
     enabled 1 no ";" enabled 1007 no ";" enabled 1004 yes
  shot discovery_multiple
  ui wait-window "$T" 5 ";" close
  ends_within 10
}

# The device's ports are the host's only outputs: found, yet the enable
# rule (one output device) disables both procedures.
single_output() {
  start 1 "single-out"
  ui wait-window "$T" 30 ";" text 1008 "$FOUND" ";" enabled 1 no ";" enabled 1007 no ";" enabled 1004 yes
  shot single_output
  ui wait-window "$T" 5 ";" close
  ends_within 10
}

about_box() {
  start 1
  ui wait-window "$T" 30 ";" about ";" wait-box 15 "About YAVO TLB-7 Firmware Updater" ";" \
     box-text 1003 "$T" ";" box-text 1 "OK"
  shot about_box
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" no-box ";" enabled 1 yes ";" close
  ends_within 10
}

# ---- the update ----

update_to_the_end() {
  local flash=$logs/flash.bin devlog=$logs/device.txt
  rm -f "$flash" "$devlog"
  start 1 "flash=$flash;log=$devlog"
  ui wait-window "$T" 30 ";" click 1 ";" wait-enabled 1004 no 10 ";" \
     wait-text 1003 "Version update completed." 90 ";" \
     text 1006 "2/2" ";" progress 1002 end ";" wait-enabled 1 no 10 ";" wait-enabled 1004 yes 10 ";" enabled 1007 no ";" no-box
  shot update_to_the_end
  ui wait-window "$T" 5 ";" close
  ends_within 10
  [ -f "$flash" ] || fail "the device kept no flash file"
  e2e_same_region "$flash" "$images/143.bin" $MAIN_START || fail "MAIN does not hold 143.bin"
  echo "MAIN (0x25A000, 0x19A000 bytes) equals 143.bin byte for byte"
  e2e_same_region "$flash" "$images/142.bin" 0 || fail "BOOT changed"
  e2e_same_region "$flash" "$images/144.bin" 0x40000 || fail "UPDATER changed"
  echo "BOOT and UPDATER untouched"
  local blocks bad
  blocks=$(grep -c '^rx write addr=.* crc=ok' "$devlog")
  bad=$(grep -c 'crc=bad' "$devlog")
  echo "device log: $blocks good Write Blocks, $bad bad, $(grep -c '^rx erase' "$devlog") Erase Ranges, $(grep -c '^rx finish' "$devlog") Finish Update"
  if [ "$blocks" -lt 820 ] || [ "$bad" -ne 0 ]; then fail "the device did not receive 820 good blocks"; fi
}

# A device that takes the contract's other choices where the program's own
# path meets them: Finish Update acknowledged, every block answered by a
# status 0, six busy statuses before each erase's 0. The update to its end,
# then Version Check after a Rescan.
device_choices() {
  local flash=$logs/flash.bin devlog=$logs/device.txt
  rm -f "$flash" "$devlog"
  start 1 "finish=ack;block=status;fault=erase-busy:6;flash=$flash;log=$devlog"
  ui wait-window "$T" 30 ";" click 1 ";" wait-enabled 1004 no 10 ";" \
     wait-text 1003 "Version update completed." 90 ";" no-box ";" wait-enabled 1004 yes 10 ";" \
     click 1004 ";" wait-enabled 1007 yes 15 ";" click 1007 ";" wait-box 40 "Version Information" ";" \
     box "Version Information" "$REPORT_AFTER"
  shot device_choices
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1004 yes 30 ";" close
  ends_within 10
  e2e_same_region "$flash" "$images/143.bin" $MAIN_START || fail "MAIN does not hold 143.bin"
  local acks busy
  acks=$(grep -c '^tx write-ack' "$devlog")
  busy=$(grep -c '^tx status status=07' "$devlog")
  echo "MAIN equals 143.bin; the device sent $acks write acknowledgement(s) and $busy busy statuses"
  [ "$acks" -eq 1 ] || fail "the device acknowledged more than Finish Update"
  [ "$busy" -ge 12 ] || fail "the erases were answered without their busy statuses"
}

# The update log: the real program leaves one in the prefix user's local
# application data folder, with the system, the ports, every block and the
# completion, small.
LOG_FOLDER_TITLE="YAVO TLB-7 Updater"

# Explorer's window on the log folder outlives the updater, and with it the
# Wine desktop, which holds this test's output open: the test would never end.
close_log_folder_window() {
  e2e_ui wait-window "$LOG_FOLDER_TITLE" "$1" ";" close </dev/null >/dev/null 2>&1
}

update_log() {
  local before newest line size
  before=$(e2e_newest_log || true)
  start 1
  # The system menu's last item, chosen from the keyboard, is "Open Log Folder"
  # (the program notes in its log that it opened the folder).
  ui wait-window "$T" 30 ";" system-menu-last ";" wait-window "$T" 10 ";" click 1 ";" \
     wait-text 1003 "Version update completed." 90 ";" close
  ends_within 10
  close_log_folder_window 15 || fail "no Explorer window on the log folder"
  echo "Explorer showed the log folder; its window closed"
  newest=$(e2e_newest_log) || fail "no update log in the prefix's local application data folder"
  [ "$newest" != "$before" ] || fail "the run left no log of its own"
  size=$(wc -c <"$newest")
  echo "the run's log: $newest ($size bytes)"
  for line in 'System: Windows ' 'output 2: "MIDIOUT2 (YAVO TLB-7)"' 'chosen: output 2' '=== Execute started' \
              'exchange audit: clean' '=== Execute ended: status line "Version update completed."' \
              '--- Open Log Folder: the folder was opened'; do
    grep -qF -e "$line" "$newest" || fail "the log lacks '$line'"
  done
  [ "$(grep -c '> Write Block' "$newest")" -eq 820 ] || fail "the log does not hold the 820 Write Blocks"
  [ "$size" -lt 204800 ] || fail "a clean update's log is 200 KB or more"
  echo "the log names the system, the ports, the chosen pair, 820 Write Blocks and the completion"
}

# The same update with everything a long critical run asks of Windows in
# place (stay awake, 1 ms timer, shutdown block reason, taskbar progress, a
# flash at the end), minimised as a user who looks away: the session may not
# end while it runs, it completes all the same, and then the session may end.
update_in_background() {
  local flash=$logs/flash.bin
  rm -f "$flash"
  start 1 "flash=$flash"
  ui wait-window "$T" 30 ";" ends-session yes ";" click 1 ";" wait-enabled 1004 no 10 ";" \
     ends-session no ";" minimize ";" wait-text 1003 "Version update completed." 90 ";" \
     text 1006 "2/2" ";" progress 1002 end ";" wait-enabled 1 no 10 ";" wait-enabled 1004 yes 10 ";" no-box ";" ends-session yes
  shot update_in_background
  ui wait-window "$T" 5 ";" close
  ends_within 10
  e2e_same_region "$flash" "$images/143.bin" $MAIN_START || fail "MAIN does not hold 143.bin"
  echo "MAIN equals 143.bin byte for byte"
}

version_check() {
  local flash=$logs/flash.bin
  rm -f "$flash"
  start 1 "flash=$flash"
  ui wait-window "$T" 30 ";" click 1007 ";" wait-box 40 "Version Information" ";" \
     box "Version Information" "$REPORT_BEFORE"
  shot version_check_before
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1 yes 30 ";" enabled 1007 yes ";" \
     click 1 ";" wait-text 1003 "Version update completed." 90 ";" close
  ends_within 10
  # The flash outlives the program, as the real device's does.
  start 2 "flash=$flash"
  ui wait-window "$T" 30 ";" click 1007 ";" wait-box 40 "Version Information" ";" \
     box "Version Information" "$REPORT_AFTER"
  shot version_check
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1004 yes 30 ";" close
  ends_within 10
}

# A device of another model: the worker's error box, then the controls come
# back (after such a box Wine can take seconds to pass the next change on).
error_box() {
  start 1 "fault=model:6B"
  ui wait-window "$T" 30 ";" click 1 ";" wait-box 40 "Error" ";" box "Error" "Illegal device connected."
  shot error_box
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1 yes 30 ";" wait-enabled 1004 yes 30 ";" \
     enabled 1007 no ";" text 1003 "" ";" text 1006 "" ";" progress 1002 0 ";" close
  ends_within 10
}

# Closing the window while blocks are being written: no box, the program ends.
close_during_update() {
  local devlog=$logs/device.txt
  rm -f "$devlog"
  start 1 "block-ms=5;log=$devlog"
  ui wait-window "$T" 30 ";" click 1 ";" wait-prefix 1003 "Data transmit  " 60
  shot close_during_update
  ui wait-window "$T" 5 ";" no-box ";" close 10
  ends_within 5
  [ -f "$devlog" ] || fail "no device log at process end"
  if grep -q '^rx finish' "$devlog"; then fail "the update finished although the window was closed"; fi
  echo "device log at exit: $(grep -c '^rx write' "$devlog") Write Blocks, no Finish Update"
}

# Twenty updates against a device whose replies now and then come late, come
# twice or refuse a block (a few percent of the blocks, a new mix for each
# update, each in a copy of the program of its own since a fault fires once
# per process): each must end with "Version update completed." over MAIN
# equal to 143.bin. The host cannot be sure of such runs and reads MAIN back
# before it finishes: the device logs count those reads.
fault_mix() {
  RANDOM=$((7919 * $1))
  local block r items=()
  for block in $(seq 1 820); do
    r=$((RANDOM % 1000))
    if [ "$r" -lt 4 ]; then items+=("late-ack:$block=1500")
    elif [ "$r" -lt 24 ]; then items+=("dup-ack:$block")
    elif [ "$r" -lt 44 ]; then items+=("status-ack:$block=5")
    fi
  done
  local IFS=,
  echo "${items[*]}"
}

faulty_updates() {
  local copies=${TLB7_E2E_FAULTY_COPIES:-20} runs=${TLB7_E2E_FAULTY_RUNS:-1}
  local flash=$logs/flash.bin copy run total=0 reads=0 devlog
  rm -f "$flash" "$logs"/device-*.txt
  for copy in $(seq 1 "$copies"); do
    devlog=$logs/device-$copy.txt
    start "$copy" "flash=$flash;log=$devlog;fault=$(fault_mix "$copy")"
    ui wait-window "$T" 30
    for run in $(seq 1 "$runs"); do
      # After a completion only a new discovery enables Execute.
      ui wait-window "$T" 5 ";" click 1004 ";" wait-enabled 1 yes 30 ";" click 1 ";" wait-enabled 1004 no 10 ";" \
         wait-text 1003 "Version update completed." 240 ";" no-box
      e2e_same_region "$flash" "$images/143.bin" $MAIN_START ||
        fail "update $run of copy $copy completed over a MAIN that is not 143.bin"
      total=$((total + 1))
    done
    [ "$copy" = 1 ] && shot faulty_updates
    ui wait-window "$T" 5 ";" close
    ends_within 10
    reads=$((reads + $(grep -c '^rx read' "$devlog")))
  done
  echo "$total updates with late, duplicated and refused replies: $total completed, MAIN equal to 143.bin after each;"
  echo "the device answered $reads Read Memory requests (a short one after each run's last block, and the"
  echo "read-back of the runs the host could not be sure of)"
}

# A service bench's day in one program: 30 procedures without a restart, two
# updates then a version check, ten times over. Every update reads MAIN back
# (block 200's acknowledgement comes twice, and another maker's Identity Reply
# follows block 600's): each must complete over MAIN equal to 143.bin, with
# its erase and 820 good Write Blocks in the device's log, and each version
# check must show the new tag. Twenty read-backs ask for more reads than
# lengths a read-back could once take in one run of the program.
day_in_one_program() {
  local flash=$logs/flash.bin devlog=$logs/device.txt round updates=0 checks=0 step
  rm -f "$flash" "$devlog"
  start 1 "flash=$flash;log=$devlog;fault=dup-ack:200x*,foreign-identity:600x*"
  ui wait-window "$T" 30
  for round in $(seq 1 10); do
    for step in 1 2; do
      # After a completion only a new discovery enables Execute.
      ui wait-window "$T" 5 ";" click 1004 ";" wait-enabled 1 yes 30 ";" click 1 ";" wait-enabled 1004 no 10 ";" \
         wait-text 1003 "Version update completed." 240 ";" no-box
      updates=$((updates + 1))
      e2e_same_region "$flash" "$images/143.bin" $MAIN_START ||
        fail "update $updates completed over a MAIN that is not 143.bin"
    done
    ui wait-window "$T" 5 ";" click 1004 ";" wait-enabled 1007 yes 30 ";" click 1007 ";" \
       wait-box 60 "Version Information" ";" box "Version Information" "$REPORT_AFTER" ";" close-box ";" \
       wait-enabled 1004 yes 30
    checks=$((checks + 1))
    [ "$round" = 1 ] && shot day_in_one_program
  done
  ui wait-window "$T" 5 ";" close
  ends_within 10
  local erases writes reads
  erases=$(grep -c '^rx erase addr=25A000' "$devlog")
  writes=$(grep -c '^rx write addr=.* crc=ok' "$devlog")
  reads=$(grep -c '^rx read' "$devlog")
  [ "$erases" -ge "$updates" ] || fail "$erases erases of MAIN for $updates updates"
  [ "$writes" -ge $((820 * updates)) ] || fail "$writes good Write Blocks for $updates updates"
  [ "$reads" -ge $((118 * updates)) ] || fail "only $reads Read Memory requests: not every update read MAIN back"
  echo "$updates updates and $checks version checks in one program: each update completed over MAIN equal to"
  echo "143.bin, each check showed 1.10; the device saw $erases erases of MAIN, $writes good Write Blocks and"
  echo "$reads Read Memory requests (every update read MAIN back)"
}

# ---- MIDI stacks that hand replies back in pieces ----

# The versions, an update and the versions again through a driver that
# delivers as the items in $1 say (sim/input_delivery.h): the report shows the
# right tags before and after, and MAIN ends equal to 143.bin.
update_through_delivery() {
  local items=$1 flash=$logs/flash.bin devlog=$logs/device.txt
  rm -f "$flash" "$devlog"
  start 1 "flash=$flash;log=$devlog;$items"
  ui wait-window "$T" 30 ";" click 1007 ";" wait-box 60 "Version Information" ";" \
     box "Version Information" "$REPORT_BEFORE"
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1 yes 30 ";" \
     click 1 ";" wait-enabled 1004 no 10 ";" wait-text 1003 "Version update completed." 280 ";" \
     text 1006 "2/2" ";" progress 1002 end ";" no-box
  shot "$scenario"
  ui wait-window "$T" 5 ";" close
  ends_within 10
  e2e_same_region "$flash" "$images/143.bin" $MAIN_START || fail "MAIN does not hold 143.bin"
  start 2 "flash=$flash;$items"
  ui wait-window "$T" 30 ";" click 1007 ";" wait-box 60 "Version Information" ";" \
     box "Version Information" "$REPORT_AFTER"
  ui wait-window "$T" 5 ";" wait-box 5 ";" close-box ";" wait-enabled 1004 yes 30 ";" close
  ends_within 10
  echo "through \"$items\": versions before and after as expected, MAIN equals 143.bin;" \
       "the device answered $(grep -c '^rx read' "$devlog") Read Memory requests"
}

# Windows MIDI Services carries SysEx in 6-byte packets, USB-MIDI 1.0 in 3.
delivery_pieces_6() { update_through_delivery "pieces=6"; }
delivery_pieces_1() { update_through_delivery "pieces=1"; }
# Several replies in one buffer: two blocks are acknowledged twice, and the
# driver gathers what arrives together (the update then reads MAIN back).
delivery_several() { update_through_delivery "several;fault=dup-ack:200,dup-ack:600"; }
# Clock and active sensing run, and real-time bytes stand inside the SysEx.
delivery_realtime() { update_through_delivery "rt-in-sysex;clock"; }
# ---- a TLB-7 that answers the Identity Request on both of its pairs ----

# Names that tell the pairs apart, and names that do not (a one-byte read
# tells them): the versions and an update run on the second pair.
pairs_both_answer() { update_through_delivery "names=macos;first-pair=own-input;manufacturer=41"; }
pairs_crossed_plain_names() { update_through_delivery "names=plain;first-pair=second-input"; }
pairs_two_devices() {
  start 1 "names=wms;first-pair=own-input;devices=2"
  ui wait-window "$T" 30 ";" text 1008 'Multiple devices found. \r\nConnect only one device.' ";" \
     enabled 1 no ";" enabled 1007 no ";" enabled 1004 yes
  shot pairs_two_devices
  ui wait-window "$T" 5 ";" close
  ends_within 10
}

# The read-back in 6-byte pieces, forced by a stale acknowledgement (one that
# comes after the host's retry) and a refused block.
delivery_read_back() {
  update_through_delivery "pieces=6;fault=late-ack:100,status-ack:400"
  [ "$(grep -c '^rx read' "$logs/device.txt")" -gt 100 ] || fail "the update did not read MAIN back"
}

# ---- instance slots with real processes ----

instance_slots() {
  start 1
  local first=$E2E_LAST_PID
  ui wait-window "$T" 30
  # Copy 2 looks for the device numbered 2.
  start 2 "number=2"
  ui wait-window "$T (2)" 30 ";" text 1008 "$FOUND"
  local n steps=()
  for n in $(seq 3 20); do
    start "$n" "none"
    steps+=(wait-window "$T ($n)" 90 ";")
  done
  ui "${steps[@]}" wait-window "$T" 5 ";" title "$T"
  start 21 "none"
  local refused=$E2E_LAST_PID
  ui wait-message "It is forbidden to launch more than 20 instance of this application." 30 ";" box
  shot instance_slots
  ui wait-message "It is forbidden to launch more than 20 instance of this application." 5 ";" close-box
  E2E_LAST_PID=$refused
  ends_within 10
  # Closing copy 1 frees slot 1: the next copy takes it and has the plain title.
  ui wait-window "$T" 5 ";" close
  E2E_LAST_PID=$first
  ends_within 10
  start 22
  ui wait-window "$T" 30 ";" text 1008 "$FOUND" ";" wait-window "$T (2)" 5 ";" title "$T (2)"
  steps=()
  for n in "" $(seq 2 20); do
    steps+=(wait-window "$T${n:+ ($n)}" 5 ";" close 15 ";")
  done
  ui "${steps[@]}" windows
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    E2E_LAST_PID=$pid
    ends_within 10
  done
}

# ---- fixture ----

# Wine refuses to start a program that imports a function its winmm.dll lacks,
# with nothing on the screen: say which one instead.
winmm_covers_imports() {
  local objdump=x86_64-w64-mingw32-objdump missing
  command -v $objdump >/dev/null || return 0
  missing=$(comm -23 \
    <($objdump -p "$E2E_BIN/TLB7Updater.exe" | sed -n '/DLL Name: WINMM.dll/,/^$/p' |
      awk 'NF == 3 && $2 ~ /^[0-9]+$/ {print $3}' | sort) \
    <($objdump -p "$E2E_BIN/winmm.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      awk 'NF == 3 {print $3}' | sort))
  if [ -n "$missing" ]; then
    echo "the test winmm.dll lacks what TLB7Updater.exe imports:" "$(echo "$missing" | tr '\n' ' ')"
    return 1
  fi
  echo "the test winmm.dll exports every WinMM function TLB7Updater.exe imports"
}

setup() {
  e2e_stop_wine
  e2e_stop_display
  rm -rf "$E2E_WORK/logs" "$shots"
  mkdir -p "$E2E_WORK" "$shots"
  for program in TLB7Updater.exe winmm.dll uidriver.exe; do
    [ -f "$E2E_BIN/$program" ] || { echo "missing $E2E_BIN/$program (build the win build first)"; exit 1; }
  done
  winmm_covers_imports || exit 1
  e2e_start_display || exit 1
  local fresh=fresh
  [ "${TLB7_E2E_KEEP_PREFIX:-0}" = 1 ] && fresh=keep
  e2e_prepare_prefix "$fresh" desktop || { e2e_stop_display; exit 1; }
  echo "screenshots go to $shots"
}

cleanup() {
  e2e_stop_wine
  e2e_stop_display
}

case "$scenario" in
  setup) setup ;;
  cleanup) cleanup ;;
  *)
    declare -F "$scenario" >/dev/null || { echo "unknown scenario $scenario"; exit 2; }
    [ -f "$E2E_WORK/display" ] || { echo "no display: run the e2e_setup test first"; exit 1; }
    mkdir -p "$logs" "$shots"
    e2e_wine_env
    started=$SECONDS
    "$scenario"
    e2e_kill_started || fail "processes were left behind"
    echo "PASS $scenario in $((SECONDS - started)) s"
    ;;
esac
