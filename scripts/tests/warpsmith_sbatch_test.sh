#!/usr/bin/env bash
# warpsmith.sbatch against a serial Warpsmith run of the same walk.
# usage: warpsmith_sbatch_test.sh tasks|slurm WARPSMITH MAKE_TEST_CAPTURE SCRIPTS_DIR WARPSMITH_CHECK
#   tasks: runs the script by hand with SLURM_ARRAY_TASK_ID set for every task, as Slurm would.
#   slurm: starts munged, slurmctld and slurmd on loopback in a scratch folder, submits the
#          job array with sbatch --wait, and stops them again. Exits 77 (skipped) only when
#          the daemons cannot be started here.
set -euo pipefail
mode=$1
warpsmith=$(readlink -f "$2")
makeCapture=$(readlink -f "$3")
scripts=$(readlink -f "$4")
check=$(readlink -f "$5")
# shellcheck source-path=SCRIPTDIR source=test_lib.sh
source "$scripts/tests/test_lib.sh"
sbatchScript=$scripts/warpsmith.sbatch

cd "$scratch"
make_capture run 5 3
cd run
# Starts at camera 0, light 2, so the first camera's shards are offset and later ones not.
kWalk=(points photos out refs 5 3 4 8 1 1 1 200 0 2)
mkdir out
run_to ../serial "$warpsmith" "${kWalk[@]}"
mv out ../serial/files
expect_status "serial run" 0 "$(cat ../serial/status)"

# check_tasks NAME FIRST_OUT...: the task outputs, in task order, and the files against the
# serial run.
check_tasks() {
  local name=$1
  shift
  cat "$@" >"../$name.out"
  expect_same_bytes "$name stdout" ../serial/out "../$name.out"
  expect_same_tree "$name files" ../serial/files out
}

if [[ $mode == tasks ]]; then
  # lights per job | shards
  while IFS='|' read -r k numShards; do
    options=(--warpsmith "$warpsmith")
    [[ -z $k ]] || options+=(--lights-per-job "$k")
    rm -rf out && mkdir out
    outputs=()
    for ((task = 0; task < numShards; ++task)); do
      run_to "../tasks$k-$task" env SLURM_ARRAY_TASK_ID="$task" "$sbatchScript" "${options[@]}" \
        "${kWalk[@]}"
      expect_status "task $task of $numShards" 0 "$(cat "../tasks$k-$task/status")"
      outputs+=("../tasks$k-$task/out")
    done
    check_tasks "tasks$k" "${outputs[@]}"
    # One past the last task: refused, with the range to submit.
    run_to "../tasks$k-past" env SLURM_ARRAY_TASK_ID="$numShards" "$sbatchScript" \
      "${options[@]}" "${kWalk[@]}"
    expect_status "task past the end" 2 "$(cat "../tasks$k-past/status")"
    expect_line "task past the end" "../tasks$k-past/err" "warpsmith.sbatch: task $numShards is\
 past the last shard: this walk has $numShards, --array=0-$((numShards - 1))"
  done <<'EOF'
2|8
|3
EOF
  run_to ../no-task env -u SLURM_ARRAY_TASK_ID "$sbatchScript" --warpsmith "$warpsmith" \
    "${kWalk[@]}"
  expect_status "no task" 2 "$(cat ../no-task/status)"
  expect_line "no task" ../no-task/err "warpsmith.sbatch: SLURM_ARRAY_TASK_ID is '': submit with\
 warpsmith.sbatch --submit, or sbatch --array=0-<shards - 1>"

  # --submit checks the capture, then submits the array of all the shards: a stand-in sbatch
  # keeps the arguments it was given, one to a line.
  mkdir -p ../stand-in
  printf '#!/bin/bash\nprintf "%%s\\n" "$@" >>%q\n' "$scratch/sbatch.args" >../stand-in/sbatch
  chmod +x ../stand-in/sbatch
  kSubmit=(--submit --sbatch --wait --warpsmith-check "$check" --lights-per-job 2)
  # A name a shell or an option parser would take for its own reaches the tasks as it is.
  mkdir -- -q
  submitWalk=(points photos -q "${kWalk[@]:3}")
  run_to ../submit env PATH="$scratch/stand-in:$PATH" "$sbatchScript" "${kSubmit[@]}" \
    "${submitWalk[@]}"
  expect_status "submit" 0 "$(cat ../submit/status)"
  expect_only_check_warnings "submit" ../submit/err
  printf '%s\n' --wait --array=0-7 "$sbatchScript" --lights-per-job 2 -- "${submitWalk[@]}" \
    >../submit.wanted
  expect_same_bytes "submit: sbatch arguments" ../submit.wanted ../sbatch.args
  # An error in the capture submits nothing.
  rm ../sbatch.args
  run_to ../submit-wrong env PATH="$scratch/stand-in:$PATH" "$sbatchScript" "${kSubmit[@]}" \
    "${kWalk[@]:0:8}" 0.25 1 "${kWalk[@]:10}"
  expect_status "submit, wrong exposures" 1 "$(cat ../submit-wrong/status)"
  [[ ! -e ../sbatch.args ]] || fail "submit, wrong exposures: submitted $(cat ../sbatch.args)"
  grep -q '^warpsmith-check: error: ' ../submit-wrong/err ||
    fail "submit, wrong exposures: no error of the check in $(cat ../submit-wrong/err)"
  expect_line "submit, wrong exposures" ../submit-wrong/err "warpsmith.sbatch: warpsmith-check\
 found errors; mend them and submit again, or skip the check with --no-check"
  finish
  exit
fi

# A single-node Slurm of our own: nothing in /etc is used or changed.
for tool in munged mungekey slurmctld slurmd sbatch sinfo scontrol; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing: scripts/setup.sh test installs it" >&2
    exit 1
  }
done
slurm=$scratch/slurm
mkdir -p "$slurm"/{key,socket,state,spool,log}
chmod 755 "$scratch" "$slurm" "$slurm/socket"  # munged wants its socket reachable by all
chmod 700 "$slurm/key"
export SLURM_CONF=$slurm/slurm.conf

# Ends the daemons this test started, by the ids in their pid files.
stop_slurm() {
  local pidFile pid
  for pidFile in "$slurm/slurmd.pid" "$slurm/slurmctld.pid" "$slurm/key/munged.pid"; do
    [[ -s $pidFile ]] || continue
    pid=$(cat "$pidFile")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
}
trap 'stop_slurm; rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT  # so that the daemons are stopped when ctest gives up on the test

# skip WHAT LOG: the daemons cannot run here; say exactly what failed.
skip() {
  echo "SKIP: $1" >&2
  [[ ! -e $2 ]] || tail -n 15 "$2" >&2
  exit 77
}

# Two free loopback ports, one for each daemon.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ctldPort=$((20000 + RANDOM % 20000))
while port_in_use "$ctldPort" || port_in_use $((ctldPort + 1)); do
  ctldPort=$((ctldPort + 2))
done
node=$(hostname -s)
cat >"$SLURM_CONF" <<EOF
ClusterName=warpsmith-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$((ctldPort + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$slurm/socket/munge.socket
SlurmUser=$(id -un)
SlurmdUser=root
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/log/slurmctld.log
SlurmdLogFile=$slurm/log/slurmd.log
# No cgroups: processes are tracked by their parents, tasks get no containment.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=1000 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

mungekey --create --keyfile="$slurm/key/munge.key" ||
  skip "mungekey could not make a key" /dev/null
munged --socket="$slurm/socket/munge.socket" --key-file="$slurm/key/munge.key" \
  --log-file="$slurm/key/munged.log" --pid-file="$slurm/key/munged.pid" \
  --seed-file="$slurm/key/munged.seed" || skip "munged did not start" "$slurm/key/munged.log"
slurmctld -f "$SLURM_CONF" || skip "slurmctld did not start" "$slurm/log/slurmctld.log"
slurmd -f "$SLURM_CONF" || skip "slurmd did not start" "$slurm/log/slurmd.log"
for _ in $(seq 60); do
  [[ $(sinfo -h -n "$node" -o %t 2>/dev/null) != idle ]] || break
  sleep 0.5
done
[[ $(sinfo -h -n "$node" -o %t 2>/dev/null) == idle ]] ||
  skip "the node did not become idle: $(sinfo 2>&1 | tail -n 1)" "$slurm/log/slurmd.log"

numShards=$("$scripts/warpsmith-shards" 2 5 3 0 2 | wc -l)
rm -rf out && mkdir out
# sbatch passes PATH on, so the tasks find warpsmith-shards in the scripts folder.
# Submitted as a lab does, checked first: --submit finds the number of shards itself.
PATH=$scripts:$PATH timeout 300 "$sbatchScript" --submit --sbatch --wait --sbatch --quiet \
  --sbatch --chdir="$PWD" --warpsmith-check "$check" --lights-per-job 2 --warpsmith "$warpsmith" \
  "${kWalk[@]}" >../sbatch.out 2>&1 || fail "sbatch --wait: $(cat ../sbatch.out)"$'\n'"$(tail -n 5 "$slurm/log/slurmctld.log")"
outputs=()
for ((task = 0; task < numShards; ++task)); do
  # The script's own #SBATCH lines name them warpsmith-<job>_<task>.out and .err.
  output=$(echo warpsmith-*_"$task".out)
  [[ -e $output ]] || fail "task $task: no $output in $(ls)"
  [[ ! -s ${output%.out}.err ]] || fail "task $task: $(cat "${output%.out}.err")"
  outputs+=("$output")
done
check_tasks slurm "${outputs[@]}"
finish
