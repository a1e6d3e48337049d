#!/usr/bin/env bash
# A single-node Slurm on this machine, for the test and the benchmark that
# run morvane through future.batchtools' Slurm plan.
#   bash tools/slurm.sh start    install slurm-wlm and munge if missing, write
#                                the configuration, start munged, slurmctld
#                                and slurmd, and wait until the node is idle
#   bash tools/slurm.sh stop     stop the daemons this script started (by the
#                                PIDs it recorded)
#   bash tools/slurm.sh status   whether they run, and what sinfo says
# Environment:
#   MORVANE_SLURM_DIR   the folder for the configuration, state, spool, logs
#                       and PIDs (default /tmp/morvane-slurm)
#   MORVANE_SLURM_PORT  slurmctld's port; slurmd takes the next one
#                       (default 6817, Slurm's own)
# Clients find this cluster through SLURM_CONF: after start, run
#   export SLURM_CONF=$MORVANE_SLURM_DIR/slurm.conf
# (start prints the line). Needs root: the daemons run as root, without
# systemd, and munged with a socket of its own, so no system service is
# touched. Starting a running cluster again changes nothing.
set -euo pipefail

dir=${MORVANE_SLURM_DIR:-/tmp/morvane-slurm}
port=${MORVANE_SLURM_PORT:-6817}
conf=$dir/slurm.conf
socket=$dir/munge/munge.socket
export SLURM_CONF=$conf

pid_of() {  # NAME: the recorded PID of a daemon, if it still runs
  local file=$dir/$1.pid pid
  [ -s "$file" ] || return 1
  pid=$(cat "$file")
  [ -d "/proc/$pid" ] || return 1
  # A recycled PID of another program is not ours.
  grep -q "$1" "/proc/$pid/comm" 2>/dev/null || return 1
  echo "$pid"
}

write_config() {
  local cpus memory
  cpus=$(nproc)
  # Memory is not a consumable resource here (CR_CPU); the node reports
  # what it has, less a little, so that slurmd does not call it short.
  memory=$(awk '/^MemTotal:/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)
  mkdir -p "$dir/state" "$dir/spool/slurmd" "$dir/log"
  cat >"$conf" <<EOF
# Written by tools/slurm.sh: one node, this machine, every CPU.
ClusterName=morvane
SlurmctldHost=localhost
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/slurmd
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
# No cgroups: processes tracked by their parents, tasks not bound.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MailProg=/bin/true
MpiDefault=none
# Jobs share the node by CPU; each is scheduled as it is submitted.
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
ReturnToService=2
MinJobAge=60
KillWait=5
InactiveLimit=0
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

munge_key() {
  local key=/etc/munge/munge.key
  [ -s "$key" ] && return 0
  echo "creating $key"
  mkdir -p /etc/munge
  mungekey --create --keyfile="$key"
  chown munge:munge "$key" 2>/dev/null || true
  chmod 600 "$key"
}

start_munged() {
  pid_of munged >/dev/null && return 0
  mkdir -p "$dir/munge"
  chmod 700 "$dir/munge"
  rm -f "$socket" "$socket.lock"
  /usr/sbin/munged --force --socket="$socket" --pid-file="$dir/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed"
  # munged has forked and written its PID once its socket answers.
  local i
  for i in $(seq 50); do
    munge -n --socket="$socket" 2>/dev/null | unmunge --socket="$socket" >/dev/null 2>&1 &&
      return 0
    sleep 0.1
  done
  echo "munged did not answer on $socket; see $dir/log/munged.log" >&2
  return 1
}

node_state() { sinfo -h -N -o '%T' 2>/dev/null | awk 'NR == 1'; }  # awk reads it all: no SIGPIPE

start() {
  [ "$(id -u)" -eq 0 ] || { echo "tools/slurm.sh start needs root" >&2; exit 1; }
  bash "$(dirname "$0")/deps.sh" slurm
  if pid_of slurmctld >/dev/null && pid_of slurmd >/dev/null &&
     [ "$(node_state)" = idle ]; then
    echo "Slurm already running ($dir)"
    echo "export SLURM_CONF=$conf"
    return 0
  fi
  # Whatever is left of an earlier start goes first, so that the state
  # folder describes only this cluster.
  stop >/dev/null
  # awk reads all of ss's output and decides (no pipe into grep -q, whose
  # early exit could kill a writer with SIGPIPE under pipefail).
  if ss -ltn 2>/dev/null | awk -v a=":$port" -v b=":$((port + 1))" '
       { n = length($4); if (substr($4, n - length(a) + 1) == a || substr($4, n - length(b) + 1) == b) found = 1 }
       END { exit !found }'; then
    echo "port $port or $((port + 1)) is taken by another program: set" \
         "MORVANE_SLURM_PORT to a free pair of ports" >&2
    exit 1
  fi
  rm -rf "$dir/state" "$dir/spool" "$dir/log"
  write_config
  munge_key
  start_munged
  /usr/sbin/slurmctld -f "$conf"
  /usr/sbin/slurmd -f "$conf" -N localhost
  local i state=
  for i in $(seq 300); do
    state=$(node_state)
    [ "$state" = idle ] && break
    sleep 0.1
  done
  if [ "$state" != idle ]; then
    echo "the node is '${state:-not known}' after 30 s, not idle; see $dir/log/" >&2
    tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 || true
    exit 1
  fi
  echo "Slurm running: node localhost idle, $(nproc) CPUs ($dir)"
  echo "export SLURM_CONF=$conf"
}

# Cancels the cluster's jobs (slurmd leaves running jobs running when it
# stops), then stops each daemon by its recorded PID (slurmd first, then
# the controller, then munged), waiting up to 10 s for it to go, then
# killing it.
stop() {
  local name pid i jobs
  if pid_of slurmctld >/dev/null; then
    jobs=$(squeue -h -o '%i' 2>/dev/null || true)
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086
      scancel $jobs 2>/dev/null || true
      for i in $(seq 100); do
        [ -z "$(squeue -h -o '%i' 2>/dev/null)" ] && break
        sleep 0.1
      done
    fi
  fi
  for name in slurmd slurmctld munged; do
    pid=$(pid_of "$name") || { rm -f "$dir/$name.pid"; continue; }
    kill "$pid" 2>/dev/null || true
    for i in $(seq 100); do
      [ -d "/proc/$pid" ] || break
      sleep 0.1
    done
    if [ -d "/proc/$pid" ]; then
      echo "$name ($pid) did not stop in 10 s; killing it" >&2
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$name.pid"
    echo "stopped $name ($pid)"
  done
}

status() {
  local name pid running=0
  for name in munged slurmctld slurmd; do
    if pid=$(pid_of "$name"); then
      echo "$name: running ($pid)"
      running=$((running + 1))
    else
      echo "$name: not running"
    fi
  done
  if [ "$running" -eq 3 ]; then
    sinfo -N
    return 0
  fi
  return 1
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: tools/slurm.sh start|stop|status" >&2; exit 2 ;;
esac
