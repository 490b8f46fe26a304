#!/usr/bin/env bash
# Installs what is missing, builds with ASan + UBSan and runs every test suite.
# Ends with one line "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

scripts/deps.sh || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

PASSED=0
FAILED=0
LOG_DIR=$(mktemp -d)
XVFB_PID=""
WM_PID=""
cleanup() {
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$LOG_DIR"
}
trap cleanup EXIT

fail_step() {  # a step that is not a test runner: counts as one failure
  echo "FAILED: $1"
  FAILED=$((FAILED + 1))
}

# Our own X server (never an existing display) with a window manager, for the
# platform backends and the shell.
start_display() {
  local fdfile="$LOG_DIR/display"
  Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$fdfile" >"$LOG_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  [ -s "$fdfile" ] || { fail_step "Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n1 "$fdfile")"
  openbox >"$LOG_DIR/openbox.log" 2>&1 &
  WM_PID=$!
  echo "display $DISPLAY"
}

# Runs ctest and adds its counts.
run_ctest() {
  local out="$LOG_DIR/ctest.log"
  ctest --preset dev 2>&1 | tee "$out"
  count_ctest "$out"
}

# Adds the counts of the ctest summary in a log.
count_ctest() {
  local out=$1
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n1)
  if [ -z "$line" ]; then
    fail_step "ctest produced no summary"
    return
  fi
  local total failed
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  PASSED=$((PASSED + total - failed))
  FAILED=$((FAILED + failed))
}

# Runs node's test runner on the given files and adds its counts.
run_node_tests() {
  local name=$1
  shift
  local out="$LOG_DIR/node-$name.log"
  "$@" 2>&1 | tee "$out"
  local status=${PIPESTATUS[0]}
  local p f
  p=$(grep -E '^ℹ pass [0-9]+' "$out" | tail -n1 | awk '{print $3}')
  f=$(grep -E '^ℹ fail [0-9]+' "$out" | tail -n1 | awk '{print $3}')
  if [ -z "$p" ] || [ -z "$f" ]; then
    fail_step "$name produced no summary"
    return
  fi
  PASSED=$((PASSED + p))
  FAILED=$((FAILED + f))
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then fail_step "$name exited with $status"; fi
}

echo "== build (dev: ASan + UBSan)"
if cmake --preset dev >"$LOG_DIR/configure.log" 2>&1 && cmake --build --preset dev; then
  start_display
  echo "== native tests"
  run_ctest
else
  cat "$LOG_DIR/configure.log"
  fail_step "dev build"
fi

# The input event reader takes JSON from the remote peer: fuzz it for a while.
run_fuzz() {
  local corpus="$LOG_DIR/fuzz-corpus"
  mkdir -p "$corpus"
  if ! cmake --preset fuzz >"$LOG_DIR/fuzz-build.log" 2>&1 || ! cmake --build --preset fuzz >>"$LOG_DIR/fuzz-build.log" 2>&1; then
    cat "$LOG_DIR/fuzz-build.log"
    fail_step "fuzz build"
    return
  fi
  if build/fuzz/input_event_fuzz -max_total_time=20 -malloc_limit_mb=64 -max_len=4096 \
      "$corpus" native/fuzz/corpus/input_event >"$LOG_DIR/fuzz.log" 2>&1; then
    echo "input_event_fuzz: $(grep -Eo 'Done [0-9]+ runs' "$LOG_DIR/fuzz.log"), no crash"
    PASSED=$((PASSED + 1))
  else
    tail -n 40 "$LOG_DIR/fuzz.log"
    fail_step "input_event_fuzz found a crash"
  fi
}
echo "== fuzzing"
run_fuzz

# The whole-program tests run the release build: under ASan, Qt WebEngine now
# and then deadlocks inside the sanitizer's allocator while it starts. Every
# target of the preset is built, as scripts/run.sh and the benchmarks build it,
# so a warning that only -O3 raises fails here too.
echo "== build (release: every target of the preset)"
if ! { cmake --preset release >"$LOG_DIR/configure-release.log" 2>&1 &&
  cmake --build --preset release; }; then
  cat "$LOG_DIR/configure-release.log"
  fail_step "release build"
fi

# The Windows backend: cross-built with mingw-w64, its tests run under Wine.
echo "== Windows cross build, tests under Wine"
WINDOWS_START=$(date +%s)
scripts/windows-test.sh 2>&1 | tee "$LOG_DIR/windows.log"
count_ctest "$LOG_DIR/windows.log"
echo "Windows step took $(($(date +%s) - WINDOWS_START)) s"

shopt -s nullglob
JS_TESTS=(tests/js/*.test.js)
if [ "${#JS_TESTS[@]}" -gt 0 ]; then
  echo "== page module tests"
  run_node_tests js node --test --test-reporter=spec "${JS_TESTS[@]}"
fi

# Browser and whole-program suites run in a network namespace of their own with
# only loopback up, so nothing they start can reach outside this machine.
E2E_TESTS=(tests/e2e/*.test.js)
if [ "${#E2E_TESTS[@]}" -gt 0 ]; then
  echo "== browser tests"
  run_node_tests e2e unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' \
    node --test --test-concurrency=1 --test-reporter=spec "${E2E_TESTS[@]}"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ] && [ "$PASSED" -gt 0 ]
