#!/usr/bin/env bash
# Configures and builds into build/ (or $1), with any further CMake arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
# The configure step's output is shown only when it fails, so a failure never passes in silence.
if ! log=$(cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" 2>&1); then
  printf '%s\n' "$log" >&2
  echo "build: configuring $dir failed" >&2
  exit 1
fi
cmake --build "$dir" -j "$(nproc)"
