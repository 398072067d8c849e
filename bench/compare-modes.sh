#!/usr/bin/env bash
# Compares every output of two Warpsmith builds byte for byte: the sample capture rendered once,
# then all four modes under divisors of each kind the texel loop tells apart (powers of two,
# reciprocals that give the same quotients, ones that do not). Also compares the lines each
# prints. For checking that a faster build computes the same files; PNGs whose encoding changed
# are compared by header and pixels.
# Usage: bench/compare-modes.sh OLD_WARPSMITH NEW_WARPSMITH [WORK_DIR]
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 OLD_WARPSMITH NEW_WARPSMITH [WORK_DIR]" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
cd "$(dirname "$0")/.."
work=${3:-build-bench/compare-modes}
build=$(dirname "$(dirname "$new")")

# The pipeline makes the capture and the references (mode 1, with the new build).
scripts/sample-pipeline.sh "$build" "$work/capture" > /dev/null
capture=$work/capture
setting() { grep "^$1=" "$capture/capture.txt" | cut -d= -f2; }
lights=$(setting lights)
cameras=$(setting cameras)
size=$(setting texture_size)
sample=$(setting sample_id)

# True when the two folders hold the same names, every file but a PNG is the same bytes, and each
# PNG whose bytes differ has the same IHDR and decodes to the same pixels: what a change of the
# PNG writer may do.
same_but_png_bytes() {
  /usr/bin/python3 - "$1" "$2" <<'PYTHON'
import os, sys
import cv2
import numpy as np
old, new = sys.argv[1:]
if sorted(os.listdir(old)) != sorted(os.listdir(new)):
    sys.exit(1)
for name in os.listdir(old):
    a, b = (open(os.path.join(d, name), "rb").read() for d in (old, new))
    if a == b:
        continue
    if not name.endswith(".png") or a[8:33] != b[8:33]:
        sys.exit(1)
    x, y = (cv2.imread(os.path.join(d, name), cv2.IMREAD_UNCHANGED) for d in (old, new))
    if x is None or y is None or x.shape != y.shape or not np.array_equal(x, y):
        sys.exit(1)
PYTHON
}

differ=0
for mode in 1 2 3 4; do
  for divisors in "2 0.5 1 200" "4 0.25 0.5 120" "10 0.1 5 200" "3.7 0.3 1.3 97.5"; do
    source=$capture/$sample-00/photos
    [[ $mode == 1 ]] && source=$capture/whiteTarget
    rm -rf "$work/old" "$work/new"
    mkdir -p "$work/old" "$work/new"
    for side in old new; do
      binary=$old
      [[ $side == new ]] && binary=$new
      # shellcheck disable=SC2086  # the divisors are four arguments
      "$binary" "$capture/points" "$source" "$work/$side" "$capture/references" "$lights" \
        "$cameras" "$mode" "$size" $divisors | sed "s#$work/$side##g" > "$work/$side.log"
    done
    files=$(find "$work/new" -type f | wc -l)
    if diff -r "$work/old" "$work/new" > /dev/null && cmp -s "$work/old.log" "$work/new.log"; then
      echo "mode $mode, divisors $divisors: $files files and the printed lines identical"
    elif cmp -s "$work/old.log" "$work/new.log" && same_but_png_bytes "$work/old" "$work/new"; then
      echo "mode $mode, divisors $divisors: $files files and the printed lines identical," \
        "PNGs by header and pixels (their encoding differs)"
    else
      echo "mode $mode, divisors $divisors: DIFFERENT"
      differ=1
    fi
  done
done
exit "$differ"
