#!/usr/bin/env bash
# warpsmith-parallel against serial Warpsmith runs of the same walk on small captures.
# usage: warpsmith_parallel_test.sh WARPSMITH MAKE_TEST_CAPTURE SCRIPTS_DIR WARPSMITH_CHECK
set -euo pipefail
warpsmith=$(readlink -f "$1")
makeCapture=$(readlink -f "$2")
scripts=$(readlink -f "$3")
kCheck=(--warpsmith-check "$(readlink -f "$4")")
# shellcheck source-path=SCRIPTDIR source=test_lib.sh
source "$scripts/tests/test_lib.sh"
parallelScript=$scripts/warpsmith-parallel

cd "$scratch"
make_capture cap 7 3
cd cap
# Mode 4 writes both outputs; the names are relative so both runs print the same lines.
kRun=(points photos out refs)
# The test capture's exposures are alike, as expValHigh / expValLow = 1 says.
kSettings=(4 8 1 1 1 200)

# serial_then_parallel NAME "WALK" "OPTIONS": runs the walk serially into ../NAME.serial, then
# with warpsmith-parallel, and compares status, standard output and every output file.
serial_then_parallel() {
  local name=$1 walk options
  read -ra walk <<<"$2"
  read -ra options <<<"$3"
  local args=("${kRun[@]:0:4}" "${walk[@]:0:2}" "${kSettings[@]}" "${walk[@]:2}")
  [[ $name != missing-points ]] || args[0]=nowhere
  [[ $name != bad-mode ]] || args[6]=5
  rm -rf out && mkdir out
  run_to "../$name.serial" "$warpsmith" "${args[@]}"
  mv out "../$name.serial/files"
  mkdir out
  run_to "../$name.parallel" "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" \
    "${options[@]}" "${args[@]}"
  mv out "../$name.parallel/files"
  expect_status "$name" "$(cat "../$name.serial/status")" "$(cat "../$name.parallel/status")"
  expect_same_bytes "$name stdout" "../$name.serial/out" "../$name.parallel/out"
  expect_same_tree "$name files" "../$name.serial/files" "../$name.parallel/files"
}

# name | numLights numCameras [skips] | options; warpsmith-check refuses the walks of
# --no-check, which show that the shards end as Warpsmith does.
while IFS='|' read -r name walk options; do
  serial_then_parallel "$name" "$walk" "$options"
done <<'EOF'
shards-with-remainders|7 3|-j 4 --lights-per-job 3
one-light-shards|7 3|-j 15 --lights-per-job 1
whole-cameras|7 3|-j 2 --lights-per-job 7
default-jobs-and-size|7 3|
values-in-the-option|7 3|-j4 --lights-per-job=3
skips|7 3 1 5|-j 3 --lights-per-job 2
skip-to-light-past-the-end|7 3 0 9|-j 2 --lights-per-job 2 --no-check
negative-skips|7 3 -2 -1|-j 2 --lights-per-job 4
no-pair-to-do|7 3 3|-j 2 --no-check
missing-points|7 3|-j 2 --lights-per-job 2 --no-check
bad-mode|7 3|-j 2 --lights-per-job 2 --no-check
EOF
# The walks that do pairs must have done them all, or the comparisons above prove little.
[[ $(find ../shards-with-remainders.parallel/files -name '*.float' | wc -l) == 21 ]] ||
  fail "shards-with-remainders: not 21 float files"
[[ -s ../skip-to-light-past-the-end.parallel/out ]] || fail "skip-to-light-past-the-end: no pair"

# warpsmith-check runs before any shard: a capture it finds wrong runs no shard and makes no
# job log, and standard error holds all the check said, then one line of ours.
# name | numLights numCameras [skips] | expValHigh expValLow | photograph taken away
while IFS='|' read -r name walk exposures missing; do
  read -ra walk <<<"$walk"
  read -ra exposures <<<"$exposures"
  args=("${kRun[@]}" "${walk[@]:0:2}" "${kSettings[@]:0:2}" "${exposures[@]}" "${kSettings[@]:4}"
    "${walk[@]:2}")
  rm -rf out ../checked.log && mkdir out
  [[ -z $missing ]] || mv "photos/$missing" ..
  run_to "../check-$name.alone" "${kCheck[@]:1}" "${args[@]}"
  run_to "../check-$name" "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" -j 2 \
    --joblog ../checked.log "${args[@]}"
  [[ -z $missing ]] || mv "../$missing" photos/
  expect_status "check $name" 1 "$(cat "../check-$name/status")"
  [[ ! -s ../check-$name/out && -z $(ls out) ]] || fail "check $name: ran a shard"
  [[ ! -e ../checked.log ]] || fail "check $name: made the job log"
  {
    cat "../check-$name.alone/out"
    echo "warpsmith-parallel: warpsmith-check found errors; mend them and run again, or skip\
 the check with --no-check"
  } >"../check-$name.wanted"
  expect_same_bytes "check $name" "../check-$name.wanted" "../check-$name/err"
  # Without a job log GNU parallel starts before the check ends, and still runs nothing.
  [[ -z $missing ]] || mv "photos/$missing" ..
  run_to "../check-$name.unlogged" "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" -j 2 \
    "${args[@]}"
  [[ -z $missing ]] || mv "../$missing" photos/
  expect_status "check $name, no job log" 1 "$(cat "../check-$name.unlogged/status")"
  [[ ! -s ../check-$name.unlogged/out && -z $(ls out) ]] || fail "check $name, no job log: ran a shard"
  expect_same_bytes "check $name, no job log" "../check-$name.wanted" "../check-$name.unlogged/err"
done <<'EOF'
swapped-exposures|7 3|0.25 1|
missing-photograph|7 3|1 1|refl1_004_01.png
nothing-to-do|7 3 3|1 1|
EOF

# Names GNU parallel would read as code, as replacement strings, as input separators or as
# options: as the destination folder and as the job log, each runs as a serial run does, and
# a second run with the log finds the walk done. Nothing of them is run or left behind.
hostileNames=('{=system("touch PWNED")=}' '{%}' '{#}' '{}' '{.}' ':::' '::::' -q -x --version
  $'new\nline' '+plus')
for name in "${hostileNames[@]}"; do
  label="hostile name ${name@Q}"
  args=("${kRun[@]:0:2}" "$name" refs 3 2 "${kSettings[@]}")
  rm -rf -- "$name" && mkdir -- "$name"
  run_to ../hostile.serial "$warpsmith" "${args[@]}"
  rm -rf ../hostile.serial/files && mv -- "$name" ../hostile.serial/files
  mkdir -- "$name"
  run_to ../hostile "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" -j 3 --lights-per-job 2 \
    --joblog "$name.log" -- "${args[@]}"
  expect_status "$label" 0 "$(cat ../hostile/status)"
  expect_same_bytes "$label: stdout" ../hostile.serial/out ../hostile/out
  expect_only_check_warnings "$label" ../hostile/err
  expect_same_tree "$label: files" ../hostile.serial/files "$name"
  run_to ../hostile.again "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" -j 3 \
    --lights-per-job 2 \
    --joblog "$name.log" -- "${args[@]}"
  expect_status "$label, again" 0 "$(cat ../hostile.again/status)"
  [[ ! -s ../hostile.again/out ]] || fail "$label, again: ran $(head -c 300 ../hostile.again/out)"
  rm -rf -- "$name" "$name.log"
done
[[ -z $(find "$scratch" -name PWNED) ]] || fail "hostile names: ran code: $(find "$scratch" -name PWNED)"
[[ -z $(find . -maxdepth 1 -name '*.shards') ]] || fail "hostile names: left $(find . -name '*.shards')"

# A missing photograph in the middle: the walk stops there, as a serial run does, and a
# second run with the job log does the rest. The failing shard (camera 1, lights 2-3) waits
# a second first, so the shards after it are done by then and their lines held back.
kWalk=("${kRun[@]}" 6 3 "${kSettings[@]}")
cat >../slow-failing <<EOF
#!/bin/sh
case "\$*" in *" 1 2") sleep 1 ;; esac
exec "$warpsmith" "\$@"
EOF
chmod +x ../slow-failing
kFailing=(--warpsmith ../slow-failing --no-check -j 3 --lights-per-job 2 --joblog ../failing.log)
rm -rf out && mkdir out
run_to ../whole.serial "$warpsmith" "${kWalk[@]}"
mv out ../whole.serial/files
mv photos/refl0_003_01.png ../refl0_003_01.png
mkdir out
run_to ../stopped.serial "$warpsmith" "${kWalk[@]}"
rm -rf out && mkdir out
run_to ../stopped "$parallelScript" "${kFailing[@]}" "${kWalk[@]}"
expect_status "failing shard" 255 "$(cat ../stopped/status)"
expect_same_bytes "failing shard stdout" ../stopped.serial/out ../stopped/out
expect_line "failing shard report" ../stopped/err "warpsmith-parallel: shard 5 (camera 01, lights\
 002-003) on $(hostname): failed with status 255: Error reading image File\
 photos/refl0_003_01.png: No such file or directory"
# Every file there is complete, and every shard before the failing one is all there.
for file in out/*; do
  expect_same_bytes "failing shard output" "../whole.serial/files/${file#out/}" "$file"
done
for camera in 00 01; do
  for light in 000 001 002 003 004 005; do
    [[ $camera$light != 01003 ]] || break 2
    [[ -e out/norm_btf_${light}_$camera.float ]] || fail "failing shard: $light $camera is missing"
  done
done
later=$(awk -F '\t' 'FNR > 1 && $1 > 5 && $7 == 0 { ++n } END { print n + 0 }' ../failing.log)
((later > 0)) || fail "failing shard: no later shard finished in the first run"

mv ../refl0_003_01.png photos/
cp ../failing.log ../failing.log.first
# The log came back from an editor with CR LF line ends: the same records, mended and used.
sed -i 's/$/\r/' ../failing.log
run_to ../resumed "$parallelScript" "${kFailing[@]}" "${kWalk[@]}"
expect_status "resumed" 0 "$(cat ../resumed/status)"
expect_same_bytes "resumed, CR LF log" <(echo "warpsmith-parallel: ../failing.log had CR LF line\
 ends; it now ends them with LF alone") ../resumed/err
expect_same_tree "resumed files" ../whole.serial/files out
# The first run's lines up to the failing pair, then the resumed run's, are the serial run's:
# the lines of the later shards that the first run held back come now, and none of them is
# run again.
lastPair=$(grep -n '^Warpsmith: Camera ' ../stopped/out | tail -n 1 | cut -d : -f 1)
{
  head -n $((lastPair - 1)) ../stopped/out
  cat ../resumed/out
} >../concatenated.out
expect_same_bytes "first and resumed stdout" ../whole.serial/out ../concatenated.out
rerun=$(tail -n +"$(($(wc -l <../failing.log.first) + 1))" ../failing.log | cut -f 1 | sort -n |
  tr '\n' ' ')
notDone=$(for ((seq = 1; seq <= $("$scripts/warpsmith-shards" 2 6 3 | wc -l); ++seq)); do
  awk -F '\t' -v seq="$seq" '$1 == seq && $7 == 0 && $8 == 0 { found = 1 } END { exit !found }' \
    ../failing.log.first || echo "$seq"
done | tr '\n' ' ')
[[ $rerun == "$notDone" ]] || fail "resumed: ran shards $rerun, wanted those not done: $notDone"
[[ ! -e ../failing.log.shards ]] || fail "resumed: left ../failing.log.shards: $(ls ../failing.log.shards)"
run_to ../again "$parallelScript" "${kFailing[@]}" "${kWalk[@]}"
expect_status "finished walk again" 0 "$(cat ../again/status)"
expect_same_bytes "finished walk again" <(echo "warpsmith-parallel: all 9 shards are done") \
  ../again/err
[[ ! -s ../again/out ]] || fail "finished walk again: printed $(head -1 ../again/out)"
# A log of another sharding names other shards by the same job numbers: refused, nothing run.
run_to ../other "$parallelScript" "${kFailing[@]:0:5}" --lights-per-job 3 "${kFailing[@]:7}" \
  "${kWalk[@]}"
expect_status "log of another sharding" 2 "$(cat ../other/status)"
[[ ! -s ../other/out ]] || fail "log of another sharding: ran a shard"
expect_line "log of another sharding" ../other/err "warpsmith-parallel: ../failing.log logs job\
 1 of another walk or sharding; run with the arguments, -j, --lights-per-job and machines it\
 was made with, or remove it"

# --keep-going: two photographs missing, and every other pair is still made. Standard error
# ends with a line for each failed pair and the command that resumes just their shards, which
# then does exactly those pairs.
mv photos/refl0_003_01.png photos/refl0_001_02.png ..
kKeepGoing=("$parallelScript" --warpsmith "$warpsmith" --no-check --keep-going -j 2
  --lights-per-job 2 --joblog ../keep-going.log "${kWalk[@]}")
rm -rf out && mkdir out
run_to ../keep-going "${kKeepGoing[@]}"
mv ../refl0_003_01.png ../refl0_001_02.png photos/
expect_status "keep going" 255 "$(cat ../keep-going/status)"
printf -v resumeCommand '%q ' "${kKeepGoing[@]}"
cat >../keep-going.wanted <<EOF
warpsmith-parallel: Camera 01, Light 003 of shard 5 (camera 01, lights 002-003) on $(hostname):\
 failed with status 255: Error reading image File photos/refl0_003_01.png: No such file or directory
warpsmith-parallel: Camera 02, Light 001 of shard 7 (camera 02, lights 000-001) on $(hostname):\
 failed with status 255: Error reading image File photos/refl0_001_02.png: No such file or directory
warpsmith-parallel: 2 of 9 shards failed; this resumes just those: ${resumeCommand% }
EOF
expect_same_bytes "keep going: the failures" ../keep-going.wanted <(tail -n 3 ../keep-going/err)
(cd ../whole.serial/files && ls | grep -v -e '_003_01\.' -e '_001_02\.') >../keep-going.files
expect_same_bytes "keep going: every other pair" ../keep-going.files <(ls out)
run_to ../keep-going.resumed "${kKeepGoing[@]}"
expect_status "keep going, resumed" 0 "$(cat ../keep-going.resumed/status)"
expect_same_tree "keep going, resumed: files" ../whole.serial/files out
awk '/^Warpsmith: Camera / { keep = ($0 == "Warpsmith: Camera 01, Light 003" ||
  $0 == "Warpsmith: Camera 02, Light 001") } keep' ../whole.serial/out >../keep-going.pairs
expect_same_bytes "keep going, resumed: stdout" ../keep-going.pairs ../keep-going.resumed/out

# A shard killed by SIGTERM in the middle of camera 00, light 003: that pair has no error line
# and is unfinished, so the first run's output ends before it and the resume starts at it;
# the two outputs joined are the serial run's, with no pair twice.
cat >../terminated <<EOF
#!/bin/bash
"$warpsmith" "\$@" | while IFS= read -r line; do
  printf '%s\n' "\$line"
  if [[ \$line == "Warpsmith: Camera 00, Light 003" && -e ../terminate ]]; then
    rm ../terminate
    kill -TERM \$\$
  fi
done
EOF
chmod +x ../terminated
kTerminated=(--no-check -j 2 --lights-per-job 4 --joblog ../terminated.log)
rm -rf out && mkdir out
: >../terminate
run_to ../terminated.first "$parallelScript" --warpsmith ../terminated "${kTerminated[@]}" \
  "${kWalk[@]}"
expect_status "shard terminated" 143 "$(cat ../terminated.first/status)"
expect_line "shard terminated" ../terminated.first/err "warpsmith-parallel: shard 1 (camera 00,\
 lights 000-003) on $(hostname): failed with status 143: Terminated"
run_to ../terminated.resumed "$parallelScript" --warpsmith "$warpsmith" "${kTerminated[@]}" \
  "${kWalk[@]}"
expect_status "shard terminated, resumed" 0 "$(cat ../terminated.resumed/status)"
cat ../terminated.first/out ../terminated.resumed/out >../terminated.joined
expect_same_bytes "shard terminated, then resumed: stdout" ../whole.serial/out ../terminated.joined
expect_same_tree "shard terminated, then resumed: files" ../whole.serial/files out

# Killed with no chance to clean up, a run leaves its working folder in $TMPDIR; the next run
# removes it, and keeps the folders of runs still going and of other machines.
export TMPDIR=$scratch/tmp
mkdir -p "$TMPDIR"
runs=$TMPDIR/warpsmith-parallel-$(id -u)
printf '#!/bin/sh\nexec sleep 60\n' >../sleeping
chmod +x ../sleeping
setsid "$parallelScript" --warpsmith ../sleeping --no-check -j 2 "${kWalk[@]}" >/dev/null 2>&1 &
killed=$!
for _ in $(seq 100); do
  [[ -z $(find "$runs" -name "$killed@*" 2>/dev/null) ]] || break
  sleep 0.1
done
[[ -n $(find "$runs" -name "$killed@*" 2>/dev/null) ]] || fail "kill -9: no working folder of $killed"
kill -9 -- -"$killed"
wait "$killed" || true
mkdir "$runs/$$@$(hostname).abcdef" "$runs/$killed@elsewhere.abcdef"
run_to ../after-kill "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" -j 2 "${kWalk[@]}"
expect_status "after kill -9" 0 "$(cat ../after-kill/status)"
left=$(cd "$runs" && printf '%s\n' * | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "$$@$(hostname).abcdef" "$killed@elsewhere.abcdef" | sort | tr '\n' ' ')
[[ $left == "$wanted" ]] || fail "after kill -9: left $left, wanted $wanted"
rm -rf "$runs"
# The folder of runs must be this user's own, never a link to one somewhere else.
mkdir ../elsewhere
ln -s "$scratch/elsewhere" "$runs"
run_to ../runs-link "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" -j 2 "${kWalk[@]}"
expect_status "runs folder a link" 2 "$(cat ../runs-link/status)"
expect_line "runs folder a link" ../runs-link/err "warpsmith-parallel: $runs is not a folder of\
 your own; remove it, or set TMPDIR to another folder"
rm "$runs"
unset TMPDIR

# Bad command lines: a message on stderr and status 2, before anything runs.
while IFS='|' read -r name status message options; do
  read -ra options <<<"$options"
  run_to "../usage-$name" "$parallelScript" --warpsmith "$warpsmith" "${options[@]}"
  expect_status "usage $name" "$status" "$(cat "../usage-$name/status")"
  expect_line "usage $name" "../usage-$name/err" "warpsmith-parallel: $message"
  [[ ! -s ../usage-$name/out ]] || fail "usage $name: printed on stdout"
done <<EOF
unknown-option|2|unknown option --fast|--fast ${kWalk[*]}
no-jobs|2|-j needs a whole number of at least 1, not '0'|-j 0 ${kWalk[*]}
bad-size|2|--lights-per-job needs a whole number of at least 1, not '2x'|--lights-per-job=2x ${kWalk[*]}
no-value|2|--joblog needs a value|--joblog
bar-with-value|2|--bar takes no value|--bar=yes ${kWalk[*]}
short|2|Warpsmith takes 12 to 14 arguments, not 11|${kWalk[*]:0:11}
option-after|2|argument 13 (skip_to_camera) is '-j', not a whole number; options come before the Warpsmith arguments|${kWalk[*]} -j 2
options-after-skips|2|Warpsmith takes 12 to 14 arguments, not 16; options come before the Warpsmith arguments|${kWalk[*]} 0 0 --bar -j2
word-for-a-count|2|argument 5 (numLights) is 'six', not a whole number; options come before the Warpsmith arguments|${kWalk[*]:0:4} six ${kWalk[*]:5}
word-for-a-real|2|argument 10 (expValLow) is '0,25', not a number; options come before the Warpsmith arguments|${kWalk[*]:0:9} 0,25 ${kWalk[*]:10}
ssh-without-machines|2|--ssh needs --sshlogin or --sshloginfile|--ssh ssh ${kWalk[*]}
keep-going-without-log|2|--keep-going needs --joblog FILE, from which a second run redoes just the failed shards|--keep-going ${kWalk[*]}
no-machines-file|2|cannot read --sshloginfile nowhere.txt|--sshloginfile nowhere.txt ${kWalk[*]}
check-with-value|2|--no-check takes no value|--no-check=yes ${kWalk[*]}
no-check-there|127|no warpsmith-check at ./nowhere; give one with --warpsmith-check PATH, or skip the check with --no-check|--warpsmith-check ./nowhere ${kWalk[*]}
EOF
run_to ../help "$parallelScript" --help
expect_status "help" 0 "$(cat ../help/status)"
grep -q '^usage: warpsmith-parallel ' ../help/out || fail "help: no usage line"

# Without GNU parallel: one line saying how to get it.
mkdir -p ../empty-path
run_to ../no-parallel env PATH="$scratch/empty-path" "$BASH" "$parallelScript" "${kWalk[@]}"
expect_status "no parallel" 127 "$(cat ../no-parallel/status)"
expect_same_bytes "no parallel" <(echo "warpsmith-parallel: GNU parallel is not installed;\
 install it with: sudo apt-get install parallel") ../no-parallel/err

# Which Warpsmith runs: --warpsmith, else the one on PATH, else the one beside the script.
# Stand-ins print who they are; PATH holds only the tools the script and GNU parallel use,
# so an installed Warpsmith cannot answer.
mkdir -p ../tools ../installed ../on-path
for tool in parallel perl bash sh env echo hostname cat sed awk grep sort wc rm mkdir mktemp tail id \
  readlink dirname nproc chmod ln mv tr sha256sum mkfifo; do
  ln -sf "$(type -P "$tool")" "../tools/$tool"
done
cp "$parallelScript" "$scripts/warpsmith-shards" ../installed/
for where in installed on-path; do
  printf '#!/bin/sh\necho %s\n' "$where" >"../$where/Warpsmith"
  chmod +x "../$where/Warpsmith"
done
printf '#!/bin/sh\necho given\n' >../given
chmod +x ../given
while IFS='|' read -r name path options want; do
  read -ra options <<<"$options"
  run_to "../find-$name" env PATH="$path" ../installed/warpsmith-parallel "${options[@]}" \
    "${kWalk[@]}"
  [[ $(head -1 "../find-$name/out") == "$want" ]] ||
    fail "find $name: ran '$(head -1 "../find-$name/out")', wanted $want: $(cat "../find-$name/err")"
done <<EOF
given|$scratch/on-path:$scratch/tools|--warpsmith ../given --no-check|given
on-path|$scratch/on-path:$scratch/tools|--no-check|on-path
beside|$scratch/tools|--no-check|installed
EOF

# --bar: the progress bar only on a terminal, and never on stdout.
run_to ../bar-not-tty "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" --bar -j 2 \
  "${kWalk[@]}"
expect_same_bytes "bar to a file: stdout" ../whole.serial/out ../bar-not-tty/out
expect_only_check_warnings "bar to a file" ../bar-not-tty/err
printf -v barCommand '%q ' "$parallelScript" --warpsmith "$warpsmith" "${kCheck[@]}" --bar -j 2 \
  "${kWalk[@]}"
# script gives the command a terminal; only its stderr is left on it.
script -qec "$barCommand >../bar-tty.out" /dev/null >../bar-tty.terminal </dev/null
expect_same_bytes "bar on a terminal: stdout" ../whole.serial/out ../bar-tty.out
grep -q '100%' ../bar-tty.terminal || fail "bar on a terminal: no bar in $(head -c 200 ../bar-tty.terminal)"

# Progress: on a terminal a line rewritten as shards end; in a log a line at most every
# WARPSMITH_PARALLEL_LOG_INTERVAL seconds (10 by default, so the short runs above print none).
printf -v progressCommand '%q ' "$parallelScript" --warpsmith "$warpsmith" --no-check -j 2 \
  --lights-per-job 2 "${kWalk[@]}"
script -qec "$progressCommand >../progress-tty.out" /dev/null >../progress-tty.terminal </dev/null
expect_same_bytes "progress on a terminal: stdout" ../whole.serial/out ../progress-tty.out
grep -qF 'warpsmith-parallel: 18 of 18 pairs done' ../progress-tty.terminal ||
  fail "progress on a terminal: no last line in $(head -c 300 ../progress-tty.terminal)"
run_to ../progress-log env WARPSMITH_PARALLEL_LOG_INTERVAL=0 "$parallelScript" \
  --warpsmith "$warpsmith" --no-check -j 2 --lights-per-job 2 "${kWalk[@]}"
expect_same_bytes "progress in a log: stdout" ../whole.serial/out ../progress-log/out
[[ $(wc -l <../progress-log/err) == 9 && $(tail -n 1 ../progress-log/err) == \
  "warpsmith-parallel: 18 of 18 pairs done"* ]] &&
  ! grep -qvE '^warpsmith-parallel: [0-9]+ of 18 pairs done(, [0-9]+ (s|min) left)?$' \
    ../progress-log/err || fail "progress in a log: $(cat ../progress-log/err)"

# A Warpsmith given by path brings the warpsmith-check of its build tree, ahead of one on PATH.
mkdir -p ../tree/builder ../tree/check ../tree/onpath
ln -s "$warpsmith" ../tree/builder/Warpsmith
for where in check onpath; do
  printf '#!/bin/sh\necho "warpsmith-check: warning: the check in %s ran"\n' "$where" \
    >"../tree/$where/warpsmith-check"
  chmod +x "../tree/$where/warpsmith-check"
done
run_to ../tree/run env PATH="$PWD/../tree/onpath:$PATH" "$parallelScript" \
  --warpsmith ../tree/builder/Warpsmith -j 2 "${kWalk[@]}"
expect_status "the build tree's check" 0 "$(cat ../tree/run/status)"
expect_same_bytes "the build tree's check: stderr" \
  <(echo "warpsmith-check: warning: the check in check ran") ../tree/run/err

finish
