#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
# Arguments are passed to the program (for example --host-only).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/quorvel "$@"
