#!/usr/bin/env bash
# Every benchmark, from the project folder: installs the bench packages, builds build-bench/
# with the benchmarks, then runs the Google Benchmark of the texel loop and the texture point
# reader, the whole-run benchmark (captures rendered into build-bench/whole-run/, kept for the
# next run), the texel loop on those captures, the PNG settings study on textures that run
# wrote, and the PNG readers, step by step, on its photographs, the row filters on random rows,
# warpsmith-check on a walk of 6,400 pairs, and btf-report on 6,400 textures against decoding them alone. Arguments go to bench/whole_run.py, for example:
# bench/run.sh --reps 3 --sizes 2448x2048x512
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build bench
scripts/build.sh build-bench -DBUILD_TESTING=OFF -DBTF_BENCH=ON
build-bench/bench/texel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true
/usr/bin/python3 bench/whole_run.py --build build-bench "$@"
# The texel loop on each rendered capture's own pairs, on one core.
for capture in build-bench/whole-run/sample-*; do
  setting() { grep "^$1=" "$capture/capture.txt" | cut -d= -f2; }
  taskset -c "$(($(nproc) - 1))" build-bench/bench/capture_texel_bench 9 "$capture/points" \
    "$capture/$(setting sample_id)-00/photos" "$capture/out" "$capture/references" \
    "$(setting lights)" "$(setting cameras)" 4 "$(setting texture_size)" "$(setting exp_val_high)" \
    "$(setting exp_val_low)" "$(setting exp_val_spec)" "$(setting scale)"
done
textures=(build-bench/whole-run/sample-*/out/norm_btf_000_00.png)
build-bench/bench/png_settings "${textures[@]}"
# One photograph of each size through libpng and the fast reader, with the reader's steps.
photos=(build-bench/whole-run/sample-*-512-*/woven-00/photos/refl1_000_00.png)
taskset -c "$(($(nproc) - 1))" build-bench/bench/png_read_bench --rounds 9 "${photos[@]}"
# The row filters on random rows, both builds, on one core.
taskset -c "$(($(nproc) - 1))" build-bench/bench/unfilter_bench
# warpsmith-check on a walk of 6,400 pairs of 2448 x 2048 photographs, on one core.
bench/check_bench.sh build-bench
# btf-report on 6,400 textures of 512 x 512 against decoding them alone, and its memory.
/usr/bin/python3 bench/report_bench.py --build build-bench
# btf-export cube on 1,600 float files against cat, warm and (as root) cold, and its peak RSS.
bench/export_bench.sh build-bench
