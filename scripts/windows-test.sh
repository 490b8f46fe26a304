#!/usr/bin/env bash
# Builds the Windows cross build (libraries first, scripts/windows-deps.sh) and
# runs its tests under Wine inside an X server and Wine prefix of its own.
# Prints ctest's output; exits with ctest's status.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/windows-deps.sh || { echo "windows-deps.sh failed"; exit 1; }

WORK=$(mktemp -d)
XVFB_PID=""
WM_PID=""
cleanup() {
  wineserver -k >/dev/null 2>&1
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all
# No Mono or Gecko download prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine reconnects to the display between programs: the server must not reset.
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp -noreset 4>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.1
done
[ -s "$WORK/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"
openbox >"$WORK/openbox.log" 2>&1 &
WM_PID=$!

# The prefix and a lasting wineserver before anything else starts Wine: a
# server started by a test would hold ctest's output pipes open.
wineboot --init >/dev/null 2>&1 </dev/null
wineserver -p >/dev/null 2>&1 </dev/null
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1 </dev/null

# Test discovery runs the test programs under Wine while building.
cmake --preset windows-cross >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; exit 1; }
cmake --build --preset windows-cross -j4 </dev/null || exit 1
ctest --preset windows-cross </dev/null
