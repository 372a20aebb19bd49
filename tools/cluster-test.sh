#!/bin/bash
# make cluster-test: a one-node Slurm cluster on this machine, then
# tools/cluster-test.R through future.batchtools' Slurm backend.
#
# Installs Debian's slurm-wlm and munge if they are missing (as root), then
# starts munged, slurmctld and slurmd in the foreground of background
# shells, all configured, logged and keeping their state in a temporary
# directory, and records their PIDs. On exit, however the script ends,
# every job still in the queue is cancelled and each daemon is stopped by
# its recorded PID; the temporary directory goes too, unless
# CLUSTER_KEEP=1 (then its path is printed: the daemons' logs and every
# job's log are there).
#
# Environment: CLUSTER_PORT (first of two free TCP ports on 127.0.0.1,
# default 6817), CLUSTER_KEEP, CLUSTER_CGROUP (1: jobs in cgroups, held to
# the memory they ask for; 0: not; auto, the default: where the machine
# has a cgroup v1 memory controller this script may write), CLUSTER_ARGS
# (passed to tools/cluster-test.R).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" != 0 ]; then
  echo "cluster-test: slurmd must run as root to start jobs; run as root." >&2
  exit 1
fi

# --- Slurm and munge from Debian -------------------------------------
need=""
for p in slurm-wlm munge; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    need="$need $p"
done
if [ -n "$need" ]; then
  echo "Installing from Debian:$need"
  apt-get update -qq >/dev/null 2>&1 || true
  # The packages' own services stay down during the install (the daemons
  # this test needs are started below, with their own configuration): a
  # policy-rc.d that refuses every start, put there only if there is none.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends $need >/dev/null || status=$?
  [ "$own_policy" = 1 ] && rm -f "$policy"
  if [ "$status" != 0 ]; then
    echo "cluster-test: could not install$need" >&2
    exit 1
  fi
fi

# --- The cluster's directory and configuration ------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-slurm.XXXXXX")
chmod 700 "$work"
pids=""

teardown() {
  status=$?
  trap - EXIT INT TERM
  if [ -S "$work/munge.socket" ] && [ -f "$work/slurm.conf" ]; then
    SLURM_CONF="$work/slurm.conf" scancel --quiet --partition=quorvel \
      >/dev/null 2>&1 || true
    # The jobs' step daemons report their end to slurmctld: it stays up
    # until the queue is empty.
    for _ in $(seq 1 30); do
      [ -z "$(SLURM_CONF="$work/slurm.conf" squeue --noheader 2>/dev/null)" ] && break
      sleep 1
    done
  fi
  # Daemons in the reverse order of their start, each by its PID.
  for pid in $pids; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  for pid in $pids; do
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  done
  if [ "$status" != 0 ]; then
    for log in munged slurmctld slurmd; do
      if [ -f "$work/$log.log" ]; then
        echo "--- last lines of $log.log ---" >&2
        tail -n 20 "$work/$log.log" >&2
      fi
    done
  fi
  if [ "${CLUSTER_KEEP:-0}" = 1 ] || [ "$status" != 0 ]; then
    echo "cluster-test: logs and job files kept in $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

host=$(hostname -s)
port=${CLUSTER_PORT:-6817}
mkdir -p "$work/state" "$work/spool" "$work/jobs"
# munged refuses a key that others can read, and a socket directory that
# others can write.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"

# With a cgroup v1 memory controller that can be written (as root on most
# machines and containers with cgroup v1), jobs run in cgroups and are held
# to the memory they ask for (ConstrainRAMSpace): a job over it is killed
# by the kernel and Slurm says OUT_OF_MEMORY. Without one, processes are
# tracked through /proc and memory is not enforced; the R side skips its
# out-of-memory check (CLUSTER_CGROUP=0 asks for that too).
cgroup=${CLUSTER_CGROUP:-auto}
if [ "$cgroup" = auto ]; then
  cgroup=0
  if [ -d /sys/fs/cgroup/memory ] && [ -w /sys/fs/cgroup/memory ] &&
     [ -f /sys/fs/cgroup/memory/memory.limit_in_bytes ]; then
    cgroup=1
  fi
fi
if [ "$cgroup" = 1 ]; then
  proctrack=proctrack/cgroup
  taskplugin=task/cgroup
  cat >"$work/cgroup.conf" <<EOF
CgroupPlugin=cgroup/v1
CgroupMountpoint=/sys/fs/cgroup
ConstrainRAMSpace=yes
ConstrainSwapSpace=yes
AllowedSwapSpace=0
EOF
else
  proctrack=proctrack/linuxproc
  taskplugin=task/none
fi

cat >"$work/slurm.conf" <<EOF
# A one-node test cluster, written by tools/cluster-test.sh.
ClusterName=quorvel
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=$proctrack
TaskPlugin=$taskplugin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
# Jobs over their time limit are stopped within seconds, and finished
# jobs stay listed for 5 minutes.
KillWait=5
OverTimeLimit=0
MinJobAge=300
InactiveLimit=0
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=8192 State=UNKNOWN
PartitionName=quorvel Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"
# batchtools asks squeue for the jobs of --user=$USER: with USER unset
# (as under some CI runners and containers) no job is ever seen queued or
# running, and a job still writing its result counts as lost.
USER=${USER:-$(id -un)}
export USER

# --- The daemons, each in the foreground of a background shell --------
munged --foreground --force --key-file="$work/munge.key" \
  --socket="$work/munge.socket" --pid-file="$work/munged.pid" \
  --seed-file="$work/munge.seed" --log-file="$work/munged.log" \
  >>"$work/munged.out" 2>&1 &
pids="$! $pids"
for _ in $(seq 1 50); do [ -S "$work/munge.socket" ] && break; sleep 0.2; done
[ -S "$work/munge.socket" ] || { echo "cluster-test: munged did not start" >&2; exit 1; }

slurmctld -D -i -f "$work/slurm.conf" >>"$work/slurmctld.out" 2>&1 &
pids="$! $pids"
slurmd -D -N "$host" -f "$work/slurm.conf" >>"$work/slurmd.out" 2>&1 &
pids="$! $pids"
echo "cluster-test: Slurm daemons started (PIDs $pids) in $work"

# The node is up when sinfo reports it idle.
up=0
for _ in $(seq 1 60); do
  state=$(sinfo --noheader --partition=quorvel --format=%t 2>/dev/null || true)
  if [ "$state" = idle ]; then up=1; break; fi
  sleep 1
done
if [ "$up" != 1 ]; then
  echo "cluster-test: the Slurm node did not come up (state: ${state:-none})" >&2
  exit 1
fi
sinfo --partition=quorvel --Node --long

# --- The R side ---------------------------------------------------------
started=$(date +%s)
# shellcheck disable=SC2086
Rscript tools/cluster-test.R --work="$work/jobs" --cgroup="$cgroup" ${CLUSTER_ARGS:-}
echo "cluster-test: the R side took $(( $(date +%s) - started )) s"
