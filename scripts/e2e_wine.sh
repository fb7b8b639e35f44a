# Running the updater under Wine with the virtual TLB-7, for the end-to-end
# scenarios (tests/e2e/scenarios.sh) and ./run. Source it after setting
#   E2E_WORK  a folder of the build: the Wine prefix, the display number, logs
#   E2E_BIN   the folder holding TLB7Updater.exe, the test winmm.dll and uidriver.exe
# Wine 8 from Debian runs the 64-bit programs (wine32 is not needed).
# shellcheck shell=bash disable=SC2034

E2E_TITLE="YAVO TLB-7 System v1.10 Updater"
E2E_PIDS=()  # Unix ids of the updater copies this shell started

e2e_wine_env() {
  export WINEPREFIX="$E2E_WORK/prefix" WINEARCH=win64 WINEDEBUG=-all
  # The test winmm.dll beside the program replaces Wine's own; no Mono or
  # Gecko installers in a new prefix.
  export WINEDLLOVERRIDES="winmm=n;mscoree,mshtml="
  if [ -f "$E2E_WORK/display" ]; then
    DISPLAY=":$(cat "$E2E_WORK/display")"
    export DISPLAY
  fi
}

# A private X server on a free display; its number goes to $E2E_WORK/display.
e2e_start_display() {
  mkdir -p "$E2E_WORK"
  rm -f "$E2E_WORK/display" "$E2E_WORK/display.new"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_WORK/display.new" \
    </dev/null >"$E2E_WORK/xvfb.log" 2>&1 &
  echo $! >"$E2E_WORK/xvfb.pid"
  local tries=0
  until [ -s "$E2E_WORK/display.new" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ] || ! kill -0 "$(cat "$E2E_WORK/xvfb.pid")" 2>/dev/null; then
      echo "Xvfb did not start:"; cat "$E2E_WORK/xvfb.log"; return 1
    fi
    sleep 0.1
  done
  tr -d '\n' <"$E2E_WORK/display.new" >"$E2E_WORK/display"
  rm -f "$E2E_WORK/display.new"
  echo "Xvfb on display :$(cat "$E2E_WORK/display") (pid $(cat "$E2E_WORK/xvfb.pid"))"
}

e2e_stop_display() {
  if [ -f "$E2E_WORK/xvfb.pid" ]; then
    local pid
    pid=$(cat "$E2E_WORK/xvfb.pid")
    kill "$pid" 2>/dev/null && echo "Xvfb (pid $pid) stopped"
    rm -f "$E2E_WORK/xvfb.pid"
  fi
  rm -f "$E2E_WORK/display"
}

# Creates the prefix when it is missing (or always with "fresh"), and keeps
# its wineserver running until e2e_stop_wine. With "desktop" the programs run
# in a Wine virtual desktop, which draws the window captions that a display
# without a window manager lacks (the screenshots show the titles).
e2e_prepare_prefix() {
  local fresh=$1 desktop=$2
  e2e_wine_env
  if [ "$fresh" = fresh ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  # Wine's own processes outlive this shell: none of them may hold its
  # output open (a test runner waits for that output to close).
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    local started=$SECONDS
    wineboot -i </dev/null >"$E2E_WORK/wineboot.log" 2>&1 || { cat "$E2E_WORK/wineboot.log"; return 1; }
    # wineboot goes on in the background; a program started meanwhile waits
    # seconds for its desktop. Wait until all of it has ended.
    wineserver -w
    echo "Wine prefix $WINEPREFIX made in $((SECONDS - started)) s"
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  if [ "$desktop" = desktop ]; then
    # A desktop of its own name: the plain one may already be up without a frame.
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d tlb7 /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v tlb7 /d 1024x768 /f </dev/null >/dev/null 2>&1
  else
    wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f </dev/null >/dev/null 2>&1 || true
  fi
}

# Ends every process of the prefix, ours and Wine's own services.
e2e_stop_wine() {
  e2e_wine_env
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
}

# e2e_start_updater LOGFILE [TLB7_VMIDI text]: starts one copy in the
# background; its Unix id is appended to E2E_PIDS and left in E2E_LAST_PID.
e2e_start_updater() {
  local log=$1 vmidi=${2:-}
  (TLB7_VMIDI="$vmidi" exec wine "$E2E_BIN/TLB7Updater.exe") </dev/null >"$log" 2>&1 &
  E2E_LAST_PID=$!
  E2E_PIDS+=("$E2E_LAST_PID")
}

# uidriver.exe with the given steps (separated by ";" arguments).
e2e_ui() {
  wine "$E2E_BIN/uidriver.exe" "$@"
}

# e2e_wait_exit PID SECONDS: true when the process ended in time.
e2e_wait_exit() {
  local pid=$1 limit=$2 started=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    if [ $((SECONDS - started)) -ge "$limit" ]; then return 1; fi
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
}

# Ends the copies still running; says which ones were left.
e2e_kill_started() {
  local pid left=0
  for pid in "${E2E_PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "  process $pid was still running: killed"
      kill -9 "$pid" 2>/dev/null || true
      left=1
    fi
  done
  E2E_PIDS=()
  return $left
}

# e2e_screenshot FILE: the whole screen as a PNG.
e2e_screenshot() {
  mkdir -p "$(dirname "$1")"
  if import -display "$DISPLAY" -window root "$1" 2>/dev/null; then
    echo "  screenshot: $1"
  else
    echo "  (no screenshot: import failed)"
  fi
}

# e2e_same_region FLASH IMAGE OFFSET: the flash file holds IMAGE at OFFSET.
e2e_same_region() {
  local flash=$1 image=$2 offset=$3 size
  size=$(stat -c %s "$image")
  cmp -i "$((offset)):0" -n "$size" "$flash" "$image"
}

# The folder of the updater's logs in the prefix (the prefix user's local
# application data folder); fails when there is none yet.
e2e_log_folder() {
  local folder
  for folder in "$WINEPREFIX"/drive_c/users/*/AppData/Local/"YAVO TLB-7 Updater"; do
    [ -d "$folder" ] && { echo "$folder"; return 0; }
  done
  return 1
}

# The newest update log in the prefix; fails when there is none.
e2e_newest_log() {
  local folder newest
  folder=$(e2e_log_folder) || return 1
  newest=$(ls -t "$folder"/TLB7Updater_*.log 2>/dev/null | head -1)
  [ -n "$newest" ] && echo "$newest"
}
