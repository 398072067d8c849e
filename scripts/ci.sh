#!/usr/bin/env bash
# Every test of the project, from a fresh Debian machine: what .ci/run calls.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build test encoders package scale fuzz browser
scripts/check-format.sh
scripts/build.sh build -DBUILD_TESTING=ON
(cd build && ctest --output-on-failure -j "$(nproc)")
scripts/sanitize.sh
scripts/fuzz.sh
scripts/package-test.sh
echo "ci: all passed"
