#!/usr/bin/env bash
# Memory of the running program with its page idle: the resident set of every
# process it is made of (the program and its web-engine helpers), summed.
# Prints one line per process and the total, from the median of five samples.
#
#   scripts/bench-memory.sh [--test-page] [--idle SECONDS]
#
# Builds the release program when it is missing; runs it on a private X server
# with a home folder of its own and every endpoint on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM=build/release/quorvel
IDLE=10
while [ $# -gt 0 ]; do
  case "$1" in
    --test-page) PROGRAM=build/release/quorvel_test_page ;;
    --idle) IDLE=$2; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ ! -x "$PROGRAM" ]; then
  cmake --preset release >/dev/null
  cmake --build build/release --target "$(basename "$PROGRAM")"
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$WORK/display" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
openbox >/dev/null 2>&1 &
PIDS+=($!)

HOME="$WORK" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK" \
  QUORVEL_SIGNALING_URL=ws://127.0.0.1:9/ws QUORVEL_SIGNALING_FALLBACK_URL=ws://127.0.0.1:10 \
  QUORVEL_API_URL=http://127.0.0.1:11 QUORVEL_ICE_SERVERS='[]' \
  "$PROGRAM" >"$WORK/program.log" 2>&1 &
MAIN=$!
PIDS=("$MAIN" "${PIDS[@]}")

# The program and everything it started, by parent links.
tree() {
  local all=("$1") queue=("$1") p kids
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    kids=$(ps -o pid= --ppid "$p" 2>/dev/null || true)
    for k in $kids; do all+=("$k"); queue+=("$k"); done
  done
  echo "${all[@]}"
}

sleep "$IDLE"
kill -0 "$MAIN" 2>/dev/null || { echo "the program ended early:"; cat "$WORK/program.log"; exit 1; }

for i in 1 2 3 4 5; do
  total=0
  for p in $(tree "$MAIN"); do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    total=$((total + ${rss:-0}))
  done
  echo "$total" >>"$WORK/samples"
  sleep 1
done

echo "processes of $PROGRAM after ${IDLE} s idle:"
for p in $(tree "$MAIN"); do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
  type=$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -o -- '--type=[a-z-]*' | head -n1 || true)
  printf '  %-8s %8.1f MB  %s %s\n' "$p" "$(awk -v k="${rss:-0}" 'BEGIN {print k / 1024}')" "$(cat "/proc/$p/comm" 2>/dev/null)" "$type"
done
median=$(sort -n "$WORK/samples" | sed -n 3p)
printf 'total RSS (median of 5 samples): %.1f MB over %d processes\n' "$(awk -v k="$median" 'BEGIN {print k / 1024}')" \
  "$(tree "$MAIN" | wc -w)"
