#!/usr/bin/env bash
# Scale-out benchmark: one realistic walk run serially by Warpsmith and sharded by
# warpsmith-parallel, in alternating rounds; prints the speedup and the peak memory per process.
#
# usage: bench/scaleout.sh [BUILD_DIR]      (default build; needs Warpsmith and
#                                            make-sample-capture built there)
# In a build with -DBTF_BENCH=ON the photographs are rewritten with libpng's defaults by
# bench/png_settings, as the other benchmarks make their inputs; otherwise they stay as
# rendered, and the first line says so.
# Environment: BENCH_LIGHTS (10) x BENCH_CAMERAS (12) pairs, BENCH_ROUNDS (3), BENCH_JOBS (all
# cores), BENCH_LIGHTS_PER_JOB (warpsmith-parallel's default), BENCH_DIR (a new folder under
# TMPDIR, removed afterwards; about 30 MB per pair).
# Goal: speedup at least 0.8 x the number of cores, and no shard process using more memory
# than the serial run (within 1 %: a shard's peak moves by a few pages with its environment
# and the order its pairs free their blocks in). The "machine ceiling" line is what JOBS
# independent one-pair runs at once give, with no driver at all: the best any driver can do.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(readlink -f "${1:-build}")
warpsmith=$build/builder/Warpsmith
generator=$build/tools/make-sample-capture
for tool in "$warpsmith" "$generator"; do
  [[ -x $tool ]] || {
    echo "scaleout: no $tool; build first (scripts/build.sh ${1:-build})" >&2
    exit 2
  }
done
for tool in parallel /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "scaleout: $tool is missing: scripts/setup.sh scale bench" >&2
    exit 2
  }
done

lights=${BENCH_LIGHTS:-10}
cameras=${BENCH_CAMERAS:-12}
rounds=${BENCH_ROUNDS:-3}
cores=$(nproc)
jobs=${BENCH_JOBS:-$cores}
readonly kWidth=2448 kHeight=2048 kTextureSize=512
if [[ -n ${BENCH_DIR:-} ]]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/scaleout.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# The capture, rendered by the sample generator on all cores; the white target's photographs
# become the references below.
rewriter=$build/bench/png_settings
photosAre="rewritten with libpng's defaults"
[[ -x $rewriter ]] || photosAre="as rendered (no $rewriter: build with -DBTF_BENCH=ON)"
if [[ $(cat capture/done 2>/dev/null) != "$lights $cameras $photosAre" ]]; then
  echo "scaleout: rendering $lights x $cameras pairs of $kWidth x $kHeight photographs"
  rm -rf capture
  "$generator" --out capture --width "$kWidth" --height "$kHeight" --texture-size \
    "$kTextureSize" --lights "$lights" --cameras "$cameras" --time-steps 1 --jobs "$jobs" \
    >/dev/null
  mv capture/woven-00/photos capture/photos
  mv capture/whiteTarget capture/white
  mkdir capture/refs
  if [[ -x $rewriter ]]; then
    # How a photograph is compressed decides how long it takes to decode.
    find capture/photos -name '*.png' | parallel -j "$jobs" -X "$rewriter" --rewrite-with-defaults
  fi
  # The references are the white target's rectified textures, under the names modes 2-4 read.
  (cd capture && "$root/scripts/warpsmith-parallel" --warpsmith "$warpsmith" -j "$jobs" \
    points white refs - "$lights" "$cameras" 1 "$kTextureSize" 1 1 1 1 >/dev/null)
  for file in capture/refs/btf_*.png; do
    mv "$file" "capture/refs/gaussSpec_${file#capture/refs/btf_}"
  done
  echo "$lights $cameras $photosAre" >capture/done
fi
setting() { sed -n "s/^$1=//p" capture/capture.txt; }
walk=(points photos out refs "$lights" "$cameras" 4 "$kTextureSize" "$(setting exp_val_high)"
  "$(setting exp_val_low)" "$(setting exp_val_spec)" "$(setting scale)")

# Every shard's Warpsmith reports its own peak memory.
cat >timed-warpsmith <<EOF
#!/bin/sh
exec /usr/bin/time -f %M -a -o "$work/shard-rss" "$warpsmith" "\$@"
EOF
chmod +x timed-warpsmith
parallelOptions=(--warpsmith "$work/timed-warpsmith" -j "$jobs")
[[ -z ${BENCH_LIGHTS_PER_JOB:-} ]] || parallelOptions+=(--lights-per-job "$BENCH_LIGHTS_PER_JOB")

# run_timed serial|parallel: one run into capture/out; appends "seconds peak_kB" to times.KIND.
run_timed() {
  local kind=$1 command
  if [[ $kind == serial ]]; then
    command=("$warpsmith")
  else
    command=("$root/scripts/warpsmith-parallel" "${parallelOptions[@]}")
  fi
  rm -rf capture/out && mkdir capture/out
  local start end
  start=$(date +%s%N)
  (cd capture && /usr/bin/time -f %M -o "$work/rss" "${command[@]}" "${walk[@]}" >"$work/$kind.out")
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(cat rss)" >>"times.$kind"
  if [[ ! -e expected ]]; then
    mv capture/out expected
    cp "$kind.out" expected.out
  else
    # Every run must do the same work: the same files and the same lines.
    if ! diff -r expected capture/out >/dev/null || ! cmp -s expected.out "$kind.out"; then
      echo "scaleout: the $kind run's outputs differ from the first run's" >&2
      exit 1
    fi
  fi
}

# Other work on the machine takes cores from both kinds of run; say how much there was.
echo "scaleout: load average before the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
rm -f times.serial times.parallel shard-rss expected.out
rm -rf expected
echo "scaleout: $((lights * cameras)) pairs ($lights lights x $cameras cameras), photos" \
  "$kWidth x $kHeight $photosAre, N = $kTextureSize, mode 4; $cores cores," \
  "warpsmith-parallel ${parallelOptions[*]:2}"
for ((round = 1; round <= rounds; ++round)); do
  # Alternate which goes first, so neither always meets a warmer cache.
  if ((round % 2 == 1)); then order=(serial parallel); else order=(parallel serial); fi
  for kind in "${order[@]}"; do
    run_timed "$kind"
  done
  printf 'round %d: serial %.2f s, parallel %.2f s\n' "$round" \
    "$(tail -n 1 times.serial | awk '{ print $1 / 1000 }')" \
    "$(tail -n 1 times.parallel | awk '{ print $1 / 1000 }')"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# What the machine itself allows: JOBS independent one-pair runs at once against one alone.
one_pair_ms() {
  local copies=$1 copy start
  rm -rf capture/one-* && start=$(date +%s%N)
  for ((copy = 0; copy < copies; ++copy)); do
    mkdir "capture/one-$copy"
    (cd capture && "$warpsmith" "${walk[@]:0:2}" "one-$copy" "${walk[3]}" 1 1 "${walk[@]:6}" >/dev/null) &
  done
  wait
  echo $((($(date +%s%N) - start) / 1000000))
  rm -rf capture/one-*
}
aloneMs=$( (for _ in 1 2 3; do one_pair_ms 1; done) | median)
togetherMs=$( (for _ in 1 2 3; do one_pair_ms "$jobs"; done) | median)

serialMs=$(cut -d ' ' -f 1 times.serial | median)
parallelMs=$(cut -d ' ' -f 1 times.parallel | median)
serialKb=$(cut -d ' ' -f 2 times.serial | sort -n | tail -n 1)
shardKb=$(sort -n shard-rss | tail -n 1)
driverKb=$(cut -d ' ' -f 2 times.parallel | sort -n | tail -n 1)
shards=$(wc -l <shard-rss)
awk -v s="$serialMs" -v p="$parallelMs" -v c="$cores" -v j="$jobs" -v sk="$serialKb" \
  -v pk="$shardKb" -v dk="$driverKb" -v n="$((shards / rounds))" -v a="$aloneMs" \
  -v t="$togetherMs" '
  BEGIN {
    speedup = s / p
    printf "median: serial %.2f s, parallel %.2f s (%d shards a run)\n", s / 1000, p / 1000, n
    printf "speedup %.2f on %d cores; goal >= %.1f: %s\n", speedup, c, 0.8 * c,
           (speedup >= 0.8 * c) ? "met" : "NOT met"
    printf "machine ceiling: %d one-pair runs at once take %.2f s, one alone %.2f s: %.2f x\n",
           j, t / 1000, a / 1000, j * a / t
    printf "peak memory: serial Warpsmith %d kB, largest shard %d kB: %s\n", sk, pk,
           (pk <= sk * 1.01) ? "met" : "NOT met"
    printf "largest process of the parallel run (GNU parallel included): %d kB\n", dk
  }'
echo "scaleout: load average after the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
