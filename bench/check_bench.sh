#!/usr/bin/env bash
# warpsmith-check on a walk of 80 lights x 80 cameras (6,400 pairs) of 2448 x 2048 photographs,
# files in the page cache, on one core by default. One rendered pair stands for all: every name of the walk
# is a hard link to its photograph, low exposure or reference, so the check lists, opens and
# reads the headers of 19,200 files and decodes its sampled pairs as it would on a real capture,
# without 100 GB of photographs. Prints the median, the range, the peak memory and the machine's
# load. The sampled pairs are decoded on as many threads as the processors allow: CHECK_BENCH_CPUS
# (a taskset list, default the last processor) says which.
# Usage: bench/check_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$build/check-bench}
rounds=${3:-9}
lights=80 cameras=80 size=512
check=$build/check/warpsmith-check

if [[ ! -f $work/ready ]]; then
  rm -rf "$work"
  mkdir -p "$work"
  "$build/tools/make-sample-capture" --out "$work/one" --width 2448 --height 2048 \
    --texture-size "$size" --lights 1 --cameras 1 --time-steps 1 >/dev/null
  mkdir -p "$work/points" "$work/photos" "$work/refs" "$work/dst" "$work/rectified"
  "$build/builder/Warpsmith" "$work/one/points" "$work/one/whiteTarget" "$work/rectified" none 1 1 1 \
    "$size" 1 1 1 1 >/dev/null
  cp "$work/one/points/texturePoints3d.txt" "$work/points/"
  for ((c = 0; c < cameras; c++)); do
    cc=$(printf %02d "$c")
    cp "$work/one/points/texturePoints2d_00.txt" "$work/points/texturePoints2d_$cc.txt"
    for ((l = 0; l < lights; l++)); do
      name=$(printf %03d_%s.png "$l" "$cc")
      ln "$work/one/woven-00/photos/refl1_000_00.png" "$work/photos/refl1_$name"
      ln "$work/one/woven-00/photos/refl0_000_00.png" "$work/photos/refl0_$name"
      ln "$work/rectified/btf_000_00.png" "$work/refs/gaussSpec_$name"
    done
  done
  touch "$work/ready"
fi

args=("$work/points" "$work/photos" "$work/dst" "$work/refs" "$lights" "$cameras" 4 "$size" 2 0.5
  1 200)
"$check" "${args[@]}" >"$work/check.out" || true  # the page cache, and what it says
tail -n 1 "$work/check.out"
cpu=${CHECK_BENCH_CPUS:-$(($(nproc) - 1))}
walls=() cpus=() peaks=()
for ((r = 0; r < rounds; r++)); do
  # Wall and CPU (user + system) milliseconds: on a loaded machine the CPU time varies less.
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" taskset -c "$cpu" "$check" "${args[@]}" \
    >/dev/null || true
  read -r wall user system peak <"$work/time"
  peaks+=("$peak")
  walls+=("$(awk -v w="$wall" 'BEGIN { printf "%d", w * 1000 }')")
  cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }')")
done
summary() {
  local sorted
  sorted=$(printf '%s\n' "$@" | sort -n)
  echo "median $(sed -n "$((($# + 1) / 2))p" <<<"$sorted") ms, range $(head -n 1 <<<"$sorted") to" \
    "$(tail -n 1 <<<"$sorted") ms"
}
echo "check_bench: $((lights * cameras)) pairs of 2448 x 2048 on CPU $cpu, $rounds rounds:" \
  "wall $(summary "${walls[@]}"); CPU $(summary "${cpus[@]}");" \
  "peak RSS up to $(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1) kB;" \
  "load: $(uptime | sed 's/.*load average: //')"
