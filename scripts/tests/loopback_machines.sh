# shellcheck shell=bash disable=SC2034  # sshCommand and machinePort are for the sourcing script
# Two machines on this one, node1 and node2: an OpenSSH daemon for each on a loopback port,
# with host keys, a user key and an ssh config made for them, nothing in /etc used or changed.
# Sourced by the test and the benchmark of warpsmith-parallel across machines.
#
#   start_machines DIR   makes DIR (new) and starts both; then "$sshCommand" (with -F) reaches
#                        them by name, and ${machinePort[HOST]} is each one's port
#   stop_machine HOST    takes HOST down (its daemon is stopped, so ssh exits 255);
#                        start_machine HOST brings it up again; both work from any process
#                        that sets machinesDir=DIR and sources this file
#   stop_machines        stops both daemons: call it from an EXIT trap
#
# Only where sshd cannot be started at all (not installed, or refused here) is the stand-in
# used: an ssh that runs the command on this machine, as if through the host's port, and
# fails as ssh does while the host is down. start_machines then says so on standard output.

declare -A machinePort=()
sshCommand=""

machine_port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The ids of the processes whose parent is $1.
children_of() {
  local stat fields
  for stat in /proc/[0-9]*/stat; do
    { fields=$(<"$stat"); } 2>/dev/null || continue
    fields=${fields##*) }  # past the command's name, which may hold anything
    fields=${fields#* }
    [[ ${fields%% *} != "$1" ]] || { stat=${stat#/proc/} && echo "${stat%/stat}"; }
  done
}

# The ids of $1's children, their children and so on.
descendants_of() {
  local child
  for child in $(children_of "$1"); do
    echo "$child"
    descendants_of "$child"
  done
}

# Ends the daemon of HOST, by the id kept when it was started, and the connections it serves
# with every process they started, by the ids of its descendants: a machine that goes down
# takes its connections and what runs on it with it. A shard left running would go on writing
# its outputs beside the run that redoes it.
stop_sshd() {
  local pidFile=$machinesDir/$1.pid pid connections
  [[ -s $pidFile ]] || return 0
  pid=$(cat "$pidFile")
  rm -f "$pidFile"
  connections=$(descendants_of "$pid")
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  ! kill -0 "$pid" 2>/dev/null || kill -9 "$pid" 2>/dev/null || true
  # shellcheck disable=SC2086  # one id a word
  [[ -z $connections ]] || kill $connections 2>/dev/null || true
}

# sshd for HOST, in the foreground of a background job; 1 when it does not listen within five
# seconds, with the reason in its log.
start_sshd() {
  local host=$1 port
  port=$(cat "$machinesDir/$host.port")
  "$(cat "$machinesDir/sshd")" -D -f "$machinesDir/$host.sshd_config" -E "$machinesDir/$host.log" &
  echo $! >"$machinesDir/$host.pid"
  for _ in $(seq 50); do
    ! machine_port_in_use "$port" || return 0
    kill -0 "$(cat "$machinesDir/$host.pid")" 2>/dev/null || break
    sleep 0.1
  done
  stop_sshd "$host"
  return 1
}

stop_machine() {
  if [[ $(cat "$machinesDir/mode") == sshd ]]; then
    stop_sshd "$1"
  else
    : >"$machinesDir/$1.down"
  fi
}

start_machine() {
  if [[ $(cat "$machinesDir/mode") == sshd ]]; then
    start_sshd "$1"
  else
    rm -f "$machinesDir/$1.down"
  fi
}

stop_machines() {
  [[ -n ${machinesDir-} && -d $machinesDir ]] || return 0
  stop_sshd node1
  stop_sshd node2
}

# A free port for HOST, below the range the kernel hands out to outgoing connections, which
# can hold a port that nothing listens on.
pick_port() {
  local host=$1 port
  port=$((20000 + RANDOM % 10000))
  while machine_port_in_use "$port" || [[ $port == "${machinePort[node1]-}" ]] ||
    [[ $port == "${machinePort[node2]-}" ]]; do
    port=$((port + 1))
  done
  machinePort[$host]=$port
  echo "$port" >"$machinesDir/$host.port"
}

# The daemons' and the client's configuration for the ports picked. SHLVL=1 makes bash, the
# login shell, run the command without this machine's ~/.bashrc (bash reads it only for an ssh
# command at the first level): what that sets up (pyenv) prints on standard error when many
# logins race, which is this machine's noise, not the run's.
write_ssh_configs() {
  local host
  for host in node1 node2; do
    cat >"$machinesDir/$host.sshd_config" <<EOF
ListenAddress 127.0.0.1:${machinePort[$host]}
HostKey $machinesDir/${host}_host_key
AuthorizedKeysFile $machinesDir/authorized_keys
PidFile none
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
LogLevel VERBOSE
SetEnv SHLVL=1
EOF
  done
  {
    for host in node1 node2; do
      printf 'Host %s\n  Port %s\n  HostKeyAlias %s\n' "$host" "${machinePort[$host]}" "$host"
    done
    cat <<EOF
Host node1 node2
  HostName 127.0.0.1
  User $(id -un)
  IdentityFile $machinesDir/user_key
  IdentitiesOnly yes
  PreferredAuthentications publickey
  UserKnownHostsFile $machinesDir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
  LogLevel ERROR
EOF
  } >"$machinesDir/ssh_config"
}

# Keys, configurations and both daemons; 1 with the reason in $machinesDir/why.
start_sshds() {
  local sshd host
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [[ -x $sshd ]] || { echo "no sshd at $sshd (scripts/setup.sh scale)" >"$machinesDir/why"; return 1; }
  echo "$sshd" >"$machinesDir/sshd"
  ssh-keygen -q -t ed25519 -N '' -C warpsmith-test -f "$machinesDir/user_key"
  cp "$machinesDir/user_key.pub" "$machinesDir/authorized_keys"
  : >"$machinesDir/known_hosts"
  for host in node1 node2; do
    ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$machinesDir/${host}_host_key"
    echo "$host $(cat "$machinesDir/${host}_host_key.pub")" >>"$machinesDir/known_hosts"
    pick_port "$host"
  done
  write_ssh_configs
  # Run as root, Debian's sshd wants its privilege separation folder, which its service makes.
  [[ $(id -u) != 0 || -d /run/sshd ]] || mkdir -m 755 /run/sshd
  "$sshd" -t -f "$machinesDir/node1.sshd_config" >"$machinesDir/why" 2>&1 || return 1
  for host in node1 node2; do
    # Another program may take the port between the look and the bind: try another.
    for _ in 1 2 3 4 5; do
      ! start_sshd "$host" || continue 2
      grep -q 'Address already in use' "$machinesDir/$host.log" || break
      pick_port "$host"
      write_ssh_configs
    done
    cp "$machinesDir/$host.log" "$machinesDir/why"
    return 1
  done
  ssh -F "$machinesDir/ssh_config" node1 true 2>"$machinesDir/why"
}

start_machines() {
  machinesDir=$1
  mkdir -m 700 "$machinesDir"
  if start_sshds; then
    echo sshd >"$machinesDir/mode"
    sshCommand="ssh -F $machinesDir/ssh_config"
    return
  fi
  echo "NOTE: sshd cannot be started here, so a stand-in ssh runs the shards on this machine:" \
    "$(tail -n 3 "$machinesDir/why")"
  stop_machines
  echo stand-in >"$machinesDir/mode"
  [[ -e $machinesDir/node1.port ]] || pick_port node1
  [[ -e $machinesDir/node2.port ]] || pick_port node2
  cat >"$machinesDir/stand-in-ssh" <<EOF
#!/bin/bash
# ssh HOST [--] COMMAND: COMMAND here, as if it came in through HOST's port.
host=\$1
shift
[[ \${1-} != -- ]] || shift
port=\$(cat "$machinesDir/\$host.port")
if [[ -e $machinesDir/\$host.down ]]; then
  echo "ssh: connect to host 127.0.0.1 port \$port: Connection refused" >&2
  exit 255
fi
export SSH_CONNECTION="127.0.0.1 1 127.0.0.1 \$port"
exec bash -c "\$*"
EOF
  chmod +x "$machinesDir/stand-in-ssh"
  sshCommand=$machinesDir/stand-in-ssh
}
