#!/usr/bin/env bash
# The sample capture at its default sizes passes warpsmith-check before every Warpsmith run of
# the pipeline: no error, and no warning but the texels that fall outside the most oblique
# cameras' photographs, which the capture has on purpose.
# Usage: sample_capture_test.sh BUILD_DIR SCRIPTS_DIR
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$2/sample-pipeline.sh" "$1" "$scratch/capture" --time-steps 1 --jobs 2 >/dev/null
found=0
for log in "$scratch"/capture/logs/check_*.log; do
  found=1
  while IFS= read -r line; do
    if [[ $line =~ ^warpsmith-check:\ warning:\ camera\ [0-9]+\ \(.*\):\ [0-9]+\ of\ [0-9]+\ texels\ \(.*\)\ fall\ outside\ its\ [0-9]+\ x\ [0-9]+\ photographs\ and\ will\ be\ black$ ]]; then
      continue
    fi
    if [[ $line =~ ^warpsmith-check:\ 0\ errors,\ [0-9]+\ warnings?\;\ the\ walk\ makes\ 16\ pairs ]]; then
      continue
    fi
    echo "sample_capture_test: ${log##*/}: unexpected line: $line" >&2
    exit 1
  done <"$log"
done
[[ $found -eq 1 ]] || { echo "sample_capture_test: the pipeline ran no check" >&2; exit 1; }
