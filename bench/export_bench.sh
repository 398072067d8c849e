#!/usr/bin/env bash
# btf-export cube on a capture of 40 lights x 40 views at N = 256 (1,600 float files, 1.26 GB),
# against cat-ing the same files: from the page cache (warm) and after dropping it (cold, needs
# root), in alternating runs, median and range of each; then the peak RSS of the cube at
# several --memory values (/usr/bin/time -v). The float files are random floats, written once
# into BUILD_DIR/export-bench/ and kept for the next run.
# Usage: bench/export_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
tool="$build/export/btf-export"
work="$build/export-bench"
lights=40
views=40
size=256
folder="$work/S-00/normalizedBTF"
if [[ ! -f $work/complete ]]; then
  rm -rf "$work"
  mkdir -p "$folder"
  /usr/bin/python3 - "$folder" "$lights" "$views" "$size" <<'PY'
import sys
import numpy as np
folder, lights, views, size = sys.argv[1], *map(int, sys.argv[2:])
rng = np.random.default_rng(1)
for light in range(lights):
    for view in range(views):
        values = rng.random(size * size * 3, dtype=np.float32)
        values.tofile(f"{folder}/norm_btf_{light:03d}_{view:02d}.float")
PY
  touch "$work/complete"
fi
files=("$folder"/*.float)
cd "$work"
echo "export_bench: ${#files[@]} float files, $(du -sh "$folder" | cut -f1), ${rounds} rounds"
echo "export_bench: load before: $(uptime)"

seconds() {  # runs "$@" and prints its wall time in seconds
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}
cat_null() { cat "${files[@]}" >/dev/null; }
cat_file() { cat "${files[@]}" >cat.out && sync cat.out; }
cube() { "$tool" cube S cube.h5 "$@"; }
summary() {  # name, then the times: median and range
  local name=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v name="$name" '{ t[NR] = $1 }
    END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
          printf "export_bench: %-34s median %6.3f s  range %6.3f .. %6.3f s\n", name, m, t[1], t[NR] }'
}
drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# Warm: every file is in the page cache before each run; the outputs are removed between runs.
cat_null
declare -a warm_cat warm_cat_file warm_cube
for ((round = 0; round < rounds; round++)); do
  warm_cat+=("$(seconds cat_null)")
  rm -f cube.h5 cat.out
  warm_cube+=("$(seconds cube)")
  rm -f cube.h5 cat.out
  warm_cat_file+=("$(seconds cat_file)")
  rm -f cube.h5 cat.out
done
summary "warm: cat > /dev/null" "${warm_cat[@]}"
summary "warm: cat > file, sync" "${warm_cat_file[@]}"
summary "warm: btf-export cube (1 GiB)" "${warm_cube[@]}"

if [[ $(id -u) -eq 0 ]]; then
  declare -a cold_cat cold_cube
  for ((round = 0; round < rounds; round++)); do
    drop
    cold_cat+=("$(seconds cat_null)")
    rm -f cube.h5
    drop
    cold_cube+=("$(seconds cube)")
    rm -f cube.h5
  done
  summary "cold: cat > /dev/null" "${cold_cat[@]}"
  summary "cold: btf-export cube (1 GiB)" "${cold_cube[@]}"
else
  echo "export_bench: not root, so no cold runs (they drop the page cache)"
fi

for memory in 1M 64M 256M 1G; do
  rm -f cube.h5
  kib=$(/usr/bin/time -v "$tool" cube S cube.h5 --memory "$memory" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "export_bench: peak RSS with --memory $memory: $((kib / 1024)) MiB"
done
rm -f cube.h5 cat.out
echo "export_bench: load after: $(uptime)"
