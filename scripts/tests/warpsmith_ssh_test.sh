#!/usr/bin/env bash
# warpsmith-parallel across two machines: two OpenSSH daemons on loopback ports are the hosts
# node1 and node2, with host keys, a user key and an ssh config that the test makes, and
# stops again however it ends. Only where sshd cannot be started at all does a stand-in ssh
# run the shards on this machine, and the test says so.
# usage: warpsmith_ssh_test.sh WARPSMITH MAKE_TEST_CAPTURE SCRIPTS_DIR WARPSMITH_CHECK
set -euo pipefail
warpsmith=$(readlink -f "$1")
makeCapture=$(readlink -f "$2")
scripts=$(readlink -f "$3")
# The check runs here, before any shard goes to a machine.
kCheck=(--warpsmith-check "$(readlink -f "$4")")
# shellcheck source-path=SCRIPTDIR source=test_lib.sh
source "$scripts/tests/test_lib.sh"
parallelScript=$scripts/warpsmith-parallel
# shellcheck source-path=SCRIPTDIR source=loopback_machines.sh
source "$scripts/tests/loopback_machines.sh"
trap 'stop_machines; rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT  # so that the daemons are stopped when ctest gives up on the test
start_machines "$scratch/machines"

# The runs' working folders, with the machines' control sockets, go here: each run must leave
# it empty.
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"
runs=$TMPDIR/warpsmith-parallel-$(id -u)
expect_runs_gone() {
  [[ -z $(ls -A "$runs" 2>/dev/null) ]] || fail "$1: left $(ls -A "$runs")"
}
# expect_connections LABEL HOST FROM WANT: HOST's daemon accepted WANT connections ("-": any)
# after line FROM of its log, and none is open any more: the daemon has no process left for
# one (it goes a moment after its client).
expect_connections() {
  local label=$1 host=$2 from=$3 want=$4 accepted open
  [[ $(cat "$machinesDir/mode") == sshd ]] || return 0
  accepted=$(tail -n "+$((from + 1))" "$machinesDir/$host.log" | grep -c '^Accepted publickey ' || true)
  [[ $want == - || $accepted == "$want" ]] ||
    fail "$label: $accepted connections to $host, wanted $want"
  for _ in $(seq 50); do
    open=$(children_of "$(cat "$machinesDir/$host.pid")")
    [[ -n $open ]] || return 0
    sleep 0.1
  done
  fail "$label: $host still serves $(wc -w <<<"$open") connections"
}
log_lines() { wc -l <"$machinesDir/$1.log"; }

cd "$scratch"
make_capture cap 4 3
cd cap
kWalk=(points photos out refs 4 3 4 8 1 1 1 200)
mkdir out
run_to ../serial "$warpsmith" "${kWalk[@]}"
mv out ../serial/files
expect_status "serial run" 0 "$(cat ../serial/status)"

# Every shard says which daemon it came in through: the port of $SSH_CONNECTION. The shard of
# camera 1, light 0 takes node2 down when asked to ($scratch/stop-node2), once.
cat >../shard-warpsmith <<EOF
#!/bin/bash
echo "\${SSH_CONNECTION##* } \$*" >>$scratch/ports
if [[ \$* == *" 1 0" && -e $scratch/stop-node2 ]]; then
  rm $scratch/stop-node2
  machinesDir=$machinesDir
  source $scripts/tests/loopback_machines.sh
  stop_machine node2
fi
exec $warpsmith "\$@"
EOF
chmod +x ../shard-warpsmith
# node1 with its user, which GNU parallel hands ssh as "-l USER node1".
kMachines=(--sshlogin "1/$(id -un)@node1,1/node2" --ssh "$sshCommand" --warpsmith "$scratch/shard-warpsmith"
  --lights-per-job 1)

# Each machine is reached over one connection, which every shard sent there shares, and
# which is closed when the run ends.
rm -rf out && mkdir out
from1=$(log_lines node1) from2=$(log_lines node2)
run_to ../both "$parallelScript" "${kCheck[@]}" "${kMachines[@]}" "${kWalk[@]}"
expect_status "two machines" 0 "$(cat ../both/status)"
expect_connections "two machines" node1 "$from1" 1
expect_connections "two machines" node2 "$from2" 1
expect_runs_gone "two machines"
expect_same_bytes "two machines stdout" ../serial/out ../both/out
expect_same_tree "two machines files" ../serial/files out
for host in node1 node2; do
  shards=$(grep -c "^${machinePort[$host]} " ../ports || true)
  ((shards > 0)) || fail "two machines: no shard came in through $host: $(cat ../ports)"
done
[[ $(wc -l <../ports) == 12 ]] || fail "two machines: not 12 shards: $(cat ../ports)"

# node2 goes down mid-walk: its next shard fails as ssh cannot connect, the walk stops there,
# and a resume, node2 up again, completes it.
rm -rf out ../ports && mkdir out
: >../stop-node2
run_to ../down "$parallelScript" "${kCheck[@]}" "${kMachines[@]}" --joblog ../down.log "${kWalk[@]}"
expect_status "node2 down" 255 "$(cat ../down/status)"
report=$(grep '^warpsmith-parallel: shard ' ../down/err || true)
[[ $report =~ ^warpsmith-parallel:\ shard\ ([0-9]+)\ \(camera\ (0[0-9]),\ light\ (00[0-9])\)\ on\ node2:\ ssh\ failed\ \(status\ 255\)$ ]] ||
  fail "node2 down: no report of its ssh failure in: $(cat ../down/err)"
failedPair="Warpsmith: Camera ${BASH_REMATCH[2]-}, Light ${BASH_REMATCH[3]-}"
# Nothing of the failed shard came back, so the output stops before its pair.
head -n "$(($(grep -n -x -F "$failedPair" ../serial/out | cut -d : -f 1) - 1))" ../serial/out \
  >../down.wanted
expect_same_bytes "node2 down stdout" ../down.wanted ../down/out
start_machine node2 || fail "node2 did not start again: $(tail -n 5 "$machinesDir/node2.log")"
run_to ../resumed "$parallelScript" "${kCheck[@]}" "${kMachines[@]}" --joblog ../down.log "${kWalk[@]}"
expect_status "resumed" 0 "$(cat ../resumed/status)"
expect_same_tree "resumed files" ../serial/files out
cat ../down/out ../resumed/out >../concatenated.out
expect_same_bytes "node2 down, then resumed: stdout" ../serial/out ../concatenated.out

# node2 down from the start: its connection cannot be opened, so each shard sent there tries
# its own and fails as ssh does, as when a machine goes down mid-walk; node1's is closed.
stop_machine node2
rm -rf out && mkdir out
from1=$(log_lines node1)
run_to ../down-first "$parallelScript" "${kCheck[@]}" "${kMachines[@]}" "${kWalk[@]}"
start_machine node2 || fail "node2 did not start again: $(tail -n 5 "$machinesDir/node2.log")"
expect_status "node2 down from the start" 255 "$(cat ../down-first/status)"
grep -qE '^warpsmith-parallel: shard [0-9]+ \(camera 0[0-9], light 00[0-9]\) on node2: ssh failed \(status 255\)$' \
  ../down-first/err || fail "node2 down from the start: no report of its ssh failure in: $(cat ../down-first/err)"
expect_connections "node2 down from the start" node1 "$from1" 1
expect_runs_gone "node2 down from the start"

# A run that stops early closes the connections too: when the check fails, and on Ctrl-C,
# which a terminal sends to the whole process group while a shard runs.
mv photos/refl1_002_01.png ..
from1=$(log_lines node1) from2=$(log_lines node2)
run_to ../check-fails "$parallelScript" "${kCheck[@]}" "${kMachines[@]}" "${kWalk[@]}"
mv ../refl1_002_01.png photos/
expect_status "check fails" 1 "$(cat ../check-fails/status)"
expect_connections "check fails" node1 "$from1" -
expect_connections "check fails" node2 "$from2" -
expect_runs_gone "check fails"
cat >../held-warpsmith <<EOF
#!/bin/sh
: >$scratch/started
for _ in \$(seq 300); do
  [ ! -e $scratch/release ] || exit 0
  sleep 0.1
done
EOF
chmod +x ../held-warpsmith
from1=$(log_lines node1) from2=$(log_lines node2)
set -m  # the run gets a process group of its own, as a terminal's foreground job does
env --default-signal=INT "$parallelScript" "${kCheck[@]}" "${kMachines[@]}" \
  --warpsmith "$scratch/held-warpsmith" "${kWalk[@]}" >../interrupted.out 2>../interrupted.err &
interrupted=$!
set +m
for _ in $(seq 100); do
  [[ ! -e ../started ]] || break
  sleep 0.1
done
kill -INT -- -"$interrupted"
status=0
wait "$interrupted" || status=$?
: >../release
expect_status "Ctrl-C" 130 "$status"
expect_connections "Ctrl-C" node1 "$from1" -
expect_connections "Ctrl-C" node2 "$from2" -
expect_runs_gone "Ctrl-C"

# Names GNU parallel would read as code, as replacement strings, as input separators or as
# options, as the destination folder and the job log: over ssh too each runs as a serial run
# does, and nothing of them is run.
hostileNames=('{=system("touch PWNED")=}' '{%}' '{#}' '{}' '{.}' ':::' '::::' -q -x --version
  $'new\nline')
for name in "${hostileNames[@]}"; do
  label="hostile name ${name@Q} over ssh"
  args=(points photos "$name" refs 2 2 4 8 1 1 1 200)
  rm -rf -- "$name" && mkdir -- "$name"
  run_to ../hostile.serial "$warpsmith" "${args[@]}"
  rm -rf ../hostile.serial/files && mv -- "$name" ../hostile.serial/files
  mkdir -- "$name"
  run_to ../hostile "$parallelScript" "${kCheck[@]}" --sshlogin 1/node1,1/node2 --ssh "$sshCommand" \
    --warpsmith "$warpsmith" --lights-per-job 1 --joblog "$name.log" -- "${args[@]}"
  expect_status "$label" 0 "$(cat ../hostile/status)"
  expect_same_bytes "$label: stdout" ../hostile.serial/out ../hostile/out
  expect_only_check_warnings "$label" ../hostile/err
  expect_same_tree "$label: files" ../hostile.serial/files "$name"
  rm -rf -- "$name" "$name.log"
done
[[ -z $(find "$scratch" -name PWNED) ]] || fail "hostile names: ran code: $(find "$scratch" -name PWNED)"

# The usual mistake: Warpsmith is not on the PATH that ssh gives the machines. (A name that
# no package installs, since another test may have installed Warpsmith on this machine.)
run_to ../not-found "$parallelScript" "${kCheck[@]}" --sshlogin 1/node1 --ssh "$sshCommand" \
  --warpsmith Warpsmith-not-installed "${kWalk[@]}"
expect_status "no Warpsmith there" 127 "$(cat ../not-found/status)"
# The middle is the shell's own "not found" line, which differs between shells.
grep -qE '^warpsmith-parallel: shard 1 \(camera 00, lights 000-003\) on node1: failed with status 127: .*Warpsmith-not-installed: .*not found; give its path on the machines with --warpsmith PATH$' \
  ../not-found/err || fail "no Warpsmith there: no report of it in $(cat ../not-found/err)"
finish
