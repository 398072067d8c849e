#!/usr/bin/env bash
# Scale-out benchmark: one realistic walk run serially by Warpsmith, sharded by
# warpsmith-parallel on this machine, and sharded across two stand-in machines (an sshd on a
# loopback port for each, half the jobs each), in alternating rounds; prints the speedups
# against the machine ceiling and the peak memory per process.
#
# usage: bench/scaleout.sh [BUILD_DIR]      (default build; needs Warpsmith and
#                                            make-sample-capture built there)
# In a build with -DBTF_BENCH=ON the photographs are rewritten with libpng's defaults by
# bench/png_settings, as the other benchmarks make their inputs; otherwise they stay as
# rendered, and the first line says so.
# Environment: BENCH_LIGHTS (10) x BENCH_CAMERAS (12) pairs, BENCH_ROUNDS (5), BENCH_JOBS (all
# cores), BENCH_LIGHTS_PER_JOB (warpsmith-parallel's default), BENCH_DIR (a new folder under
# TMPDIR, removed afterwards; about 30 MB per pair).
# Goal: each sharded run's speedup at least 0.95 x the machine ceiling, what JOBS independent
# one-pair runs at once give with no driver at all (the best any driver can do here); and no
# shard process using more memory than the serial run (within 1 %: a shard's peak moves by a
# few pages with its environment and the order its pairs free their blocks in). The two
# machines share this one's cores, so their run measures what ssh and the remote start cost.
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
rounds=${BENCH_ROUNDS:-5}
cores=$(nproc)
jobs=${BENCH_JOBS:-$cores}
readonly kWidth=2448 kHeight=2048 kTextureSize=512
# shellcheck source-path=SCRIPTDIR source=../scripts/tests/loopback_machines.sh
source "$root/scripts/tests/loopback_machines.sh"
if [[ -n ${BENCH_DIR:-} ]]; then
  work=$(readlink -f "$BENCH_DIR")
  mkdir -p "$work"
  trap 'stop_machines' EXIT
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/scaleout.XXXXXX")
  trap 'stop_machines; rm -rf "$work"' EXIT
fi
trap 'exit 143' TERM INT  # so that the daemons are stopped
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

# Every shard's Warpsmith reports its own peak memory, to shard-rss.KIND.
for kind in parallel machines; do
  cat >"timed-warpsmith-$kind" <<EOF
#!/bin/sh
exec /usr/bin/time -f %M -a -o "$work/shard-rss.$kind" "$warpsmith" "\$@"
EOF
  chmod +x "timed-warpsmith-$kind"
done
# The wrappers stand where no check is beside them: the build's check goes with them.
checkOptions=(--warpsmith-check "$build/check/warpsmith-check")
parallelOptions=(--warpsmith "$work/timed-warpsmith-parallel" "${checkOptions[@]}" -j "$jobs")
kinds=(serial parallel)
if ((jobs >= 2)); then
  rm -rf machines
  start_machines "$work/machines"
  machinesOptions=(--sshlogin "$((jobs / 2))/node1,$((jobs - jobs / 2))/node2"
    --ssh "$sshCommand" --warpsmith "$work/timed-warpsmith-machines" "${checkOptions[@]}")
  kinds+=(machines)
fi
if [[ -n ${BENCH_LIGHTS_PER_JOB:-} ]]; then
  parallelOptions+=(--lights-per-job "$BENCH_LIGHTS_PER_JOB")
  machinesOptions+=(--lights-per-job "$BENCH_LIGHTS_PER_JOB")
fi

# run_timed serial|parallel|machines: one run into capture/out; appends "seconds peak_kB" to
# times.KIND.
run_timed() {
  local kind=$1 command
  case $kind in
    serial) command=("$warpsmith") ;;
    parallel) command=("$root/scripts/warpsmith-parallel" "${parallelOptions[@]}") ;;
    machines) command=("$root/scripts/warpsmith-parallel" "${machinesOptions[@]}") ;;
  esac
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
rm -f times.* shard-rss.* expected.out
rm -rf expected
echo "scaleout: $((lights * cameras)) pairs ($lights lights x $cameras cameras), photos" \
  "$kWidth x $kHeight $photosAre, N = $kTextureSize, mode 4; $cores cores," \
  "warpsmith-parallel ${parallelOptions[*]:4}"
[[ -z ${machinesOptions+x} ]] || echo "scaleout: two machines: warpsmith-parallel" \
  "${machinesOptions[*]:0:2} ($(cat machines/mode))"
# What the machine itself allows: JOBS independent one-pair runs at once against one alone.
# Measured in every round beside the others, so that it meets the same load from elsewhere.
one_pair_ms() {
  local copies=$1 copy start pids=()
  rm -rf capture/one-* && start=$(date +%s%N)
  for ((copy = 0; copy < copies; ++copy)); do
    mkdir "capture/one-$copy"
    (cd capture && "$warpsmith" "${walk[@]:0:2}" "one-$copy" "${walk[3]}" 1 1 "${walk[@]:6}" >/dev/null) &
    pids+=($!)
  done
  wait "${pids[@]}"
  echo $((($(date +%s%N) - start) / 1000000))
  rm -rf capture/one-*
}
kinds+=(ceiling)

for ((round = 1; round <= rounds; ++round)); do
  # Rotate which goes first, so none always meets a warmer cache.
  order=("${kinds[@]:round % ${#kinds[@]}}" "${kinds[@]:0:round % ${#kinds[@]}}")
  line="round $round:"
  for kind in "${order[@]}"; do
    if [[ $kind == ceiling ]]; then
      one_pair_ms 1 >>times.alone
      one_pair_ms "$jobs" >>times.together
      line+=" one pair $(tail -n 1 times.alone | awk '{ printf "%.2f", $1 / 1000 }') s,"
      line+=" $jobs at once $(tail -n 1 times.together | awk '{ printf "%.2f", $1 / 1000 }') s,"
    else
      run_timed "$kind"
      line+=" $kind $(tail -n 1 "times.$kind" | awk '{ printf "%.2f", $1 / 1000 }') s,"
    fi
  done
  echo "${line%,}"
done
unset 'kinds[-1]'

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
aloneMs=$(median <times.alone)
togetherMs=$(median <times.together)

serialMs=$(cut -d ' ' -f 1 times.serial | median)
serialKb=$(cut -d ' ' -f 2 times.serial | sort -n | tail -n 1)
printf 'machine ceiling: %d one-pair runs at once take %.2f s, one alone %.2f s: %.2f x\n' \
  "$jobs" "$(awk -v t="$togetherMs" 'BEGIN { print t / 1000 }')" \
  "$(awk -v a="$aloneMs" 'BEGIN { print a / 1000 }')" \
  "$(awk -v j="$jobs" -v a="$aloneMs" -v t="$togetherMs" 'BEGIN { print j * a / t }')"
echo "serial: median $(awk -v s="$serialMs" 'BEGIN { printf "%.2f", s / 1000 }') s," \
  "peak memory $serialKb kB"
for kind in "${kinds[@]:1}"; do
  ms=$(cut -d ' ' -f 1 "times.$kind" | median)
  awk -v kind="$kind" -v s="$serialMs" -v p="$ms" -v c="$cores" -v j="$jobs" -v a="$aloneMs" \
    -v t="$togetherMs" -v sk="$serialKb" -v pk="$(sort -n "shard-rss.$kind" | tail -n 1)" \
    -v dk="$(cut -d ' ' -f 2 "times.$kind" | sort -n | tail -n 1)" \
    -v n="$(($(wc -l <"shard-rss.$kind") / rounds))" '
    BEGIN {
      name = (kind == "machines") ? "two machines" : "one machine"
      speedup = s / p
      ceiling = j * a / t
      printf "%s: median %.2f s (%d shards a run), speedup %.2f on %d cores = %.3f x the" \
             " ceiling; goal >= 0.95: %s\n", name, p / 1000, n, speedup, c, speedup / ceiling,
             (speedup >= 0.95 * ceiling) ? "met" : "NOT met"
      printf "%s: largest shard %d kB against the serial run'"'"'s %d kB: %s; largest process" \
             " of the run (GNU parallel included) %d kB\n", name, pk, sk,
             (pk <= sk * 1.01) ? "met" : "NOT met", dk
    }'
done
echo "scaleout: load average after the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
