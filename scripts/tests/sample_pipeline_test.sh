#!/usr/bin/env bash
# sample-pipeline.sh replaces only a folder it made itself: a folder that holds a logs/ or a
# capture.txt of someone else's, a file, or a link is refused and left as it was.
# Usage: sample_pipeline_test.sh BUILD_DIR SCRIPTS_DIR
set -euo pipefail
build=$1
pipeline=$2/sample-pipeline.sh
makeCapture=unused warpsmith=unused
# shellcheck source=test_lib.sh
source "$2/tests/test_lib.sh"

home="$scratch/home"
mkdir -p "$home/logs" "$home/notes"
echo precious >"$home/notes/thesis.txt"
echo "sample_id=x" >"$home/capture.txt"
echo data >"$scratch/file"
ln -s "$home" "$scratch/link"
for target in "$home" "$scratch/file" "$scratch/link"; do
  run_to "$scratch/refused" "$pipeline" "$build" "$target"
  expect_status "$target refused" 2 "$(cat "$scratch/refused/status")"
  [[ $(wc -l <"$scratch/refused/err") -eq 1 ]] || fail "$target: not one line: $(cat "$scratch/refused/err")"
done
[[ $(cat "$home/notes/thesis.txt") == precious && -d $home/logs ]] || fail "the home folder changed"
[[ $(cat "$scratch/file") == data ]] || fail "the file changed"

# A folder the pipeline made is replaced by the next run, its stray files with it.
options=(--width 32 --height 24 --texture-size 8 --lights 1 --cameras 1 --time-steps 1 --jobs 1)
out="$scratch/capture"
run_to "$scratch/first" "$pipeline" "$build" "$out" "${options[@]}"
expect_status "first run" 0 "$(cat "$scratch/first/status")"
touch "$out/stray"
run_to "$scratch/second" "$pipeline" "$build" "$out" "${options[@]}"
expect_status "second run" 0 "$(cat "$scratch/second/status")"
[[ ! -e $out/stray && -f $out/capture.txt ]] || fail "the second run did not replace its folder"
finish
