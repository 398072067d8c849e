#!/usr/bin/env bash
# Renders the sample capture into OUT_DIR and runs the lab's chain on it, with the tools built
# in BUILD_DIR: warpsmith-check before every Warpsmith run, Warpsmith mode 1 rectifies the white target, its textures become the references
# (gaussSpec_LLL_CC.png), mode 4 normalises every time step into <sampleId>-TT/normalizedBTF/,
# Sheetwright writes one page per light beside the time-step folders, btf-viewer one page for
# the whole capture, btf-report its quality report, and btf-export the float textures as EXR
# files (exr/) and one HDF5 cube.
# Usage: scripts/sample-pipeline.sh BUILD_DIR OUT_DIR [make-sample-capture options]
# The tools' own lines go to OUT_DIR/logs/; a failing step prints the end of its log.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 BUILD_DIR OUT_DIR [make-sample-capture options]" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=$2
shift 2

warpsmith="$build/builder/Warpsmith"
check="$build/check/warpsmith-check"
sheetwright="$build/overview/Sheetwright"
viewer="$build/viewer/btf-viewer"
report="$build/report/btf-report"
export_tool="$build/export/btf-export"
generator="$build/tools/make-sample-capture"

# A rerun replaces a folder this script made, which its marker file tells, and nothing else: a
# folder that merely holds a logs/ or a capture.txt may be someone's home.
marker=.sample-pipeline-output
if [[ -L $out || (-e $out && ! -d $out) ]]; then
  echo "pipeline: $out is not a folder; give an empty or new folder" >&2
  exit 2
fi
if [[ -d $out && -n $(ls -A "$out") ]]; then
  if [[ ! -f $out/$marker || -L $out/$marker ]]; then
    echo "pipeline: $out holds files this script did not make (or made before it marked its" \
      "folders: remove it yourself); give an empty or new folder" >&2
    exit 2
  fi
  rm -rf "$out"
fi
mkdir -p "$out/logs"
out=$(cd "$out" && pwd)
echo "Made by scripts/sample-pipeline.sh, which replaces this folder when run on it again." \
  >"$out/$marker"

# Runs a tool with its output in a log; on failure shows why and stops.
run_logged() {
  local log="$out/logs/$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "pipeline: failed: $*" >&2
    tail -n 5 "$log" >&2
    exit 1
  fi
}

start=$SECONDS
run_logged capture.log "$generator" "$@" --out "$out"  # the last --out wins

# The generator's settings: sizes, exposure values and scale.
declare -A capture
while IFS='=' read -r key value; do capture[$key]=$value; done <"$out/capture.txt"
id=${capture[sample_id]}
lights=${capture[lights]}
cameras=${capture[cameras]}
steps=${capture[time_steps]}
size=${capture[texture_size]}
echo "pipeline: rendered $((lights * cameras * (2 * steps + 1))) photos" \
  "($lights lights, $cameras cameras, $steps time steps) in $((SECONDS - start)) s"

# References as a lab makes them: rectify the white target, then rename into place.
mkdir -p "$out/rectifiedWhite" "$out/references"
# Each Warpsmith run is checked first, as a lab does: an error stops the chain, and the warnings
# (texels outside the most oblique cameras' photographs) stay in the log.
checked() {
  local log=$1
  shift
  run_logged "check_$log" "$check" "$@"
  run_logged "$log" "$warpsmith" "$@"
}
checked references.log "$out/points" "$out/whiteTarget" "$out/rectifiedWhite" \
  "$out/references" "$lights" "$cameras" 1 "$size" 1 1 1 1
for rectified in "$out"/rectifiedWhite/btf_*.png; do
  name=$(basename "$rectified")
  mv "$rectified" "$out/references/gaussSpec_${name#btf_}"
done

for ((step = 0; step < steps; step++)); do
  dir=$(printf '%s/%s-%02d' "$out" "$id" "$step")
  mkdir -p "$dir/normalizedBTF"
  checked "$(printf 'normalize_%02d.log' "$step")" "$out/points" "$dir/photos" \
    "$dir/normalizedBTF" "$out/references" "$lights" "$cameras" 4 "$size" \
    "${capture[exp_val_high]}" "${capture[exp_val_low]}" "${capture[exp_val_spec]}" \
    "${capture[scale]}"
done
echo "pipeline: normalised $((lights * cameras * steps)) textures of $size x $size"
echo "pipeline: before each run $(tail -n 1 "$out/logs/check_normalize_00.log")"

for ((light = 0; light < lights; light++)); do
  (cd "$out" && run_logged pages.log "$sheetwright" "$id" "woven sample with a spreading stain" \
    "$cameras" $((steps - 1)) "$light")
done
(cd "$out" && run_logged viewer.log "$viewer" "$id" "woven sample with a spreading stain")
# The quality report, with what Warpsmith said of each pair.
logs=()
for ((step = 0; step < steps; step++)); do logs+=("$(printf 'logs/normalize_%02d.log' "$step")"); done
(cd "$out" && run_logged report.log "$report" "$id" "woven sample with a spreading stain" \
  --log "${logs[@]}")
echo "pipeline: wrote $lights pages, the viewer page and the report in $((SECONDS - start)) s"

# The float textures for other tools: EXR files with their directions, and the cube.
(cd "$out" && run_logged export_exr.log "$export_tool" exr "$id" exr --points points &&
  run_logged export_cube.log "$export_tool" cube "$id" "$id.h5" --points points)
echo "pipeline: $(tail -n 1 "$out/logs/export_exr.log")"
echo "pipeline: $(tail -n 1 "$out/logs/export_cube.log")"
