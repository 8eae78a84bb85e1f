#!/usr/bin/env bash
# tools/build-jobs.sh on made-up machines: the job count follows the cores, the memory available
# and the memory cgroups (v2 and v1) the set-up runs in. Usage: test_build_jobs.sh <source root>
set -euo pipefail
script=$1/tools/build-jobs.sh
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
GiB=1073741824
failed=0

# meminfo <name> <MemAvailable in GiB, may be a fraction>: a /proc/meminfo of its own.
meminfo() { awk -v g="$2" 'BEGIN { printf "MemTotal: 99999999 kB\nMemAvailable: %d kB\n", g * 1048576 }' > "$T/$1"; }

# expect <what> <jobs> <cores> <meminfo> <cgroup fs> <proc cgroup>
expect() {
  local got
  got=$(OMP_NUM_THREADS=$3 OMP_THREAD_LIMIT=$3 LUMBREL_MEMINFO=$T/$4 LUMBREL_CGROUP_FS=$5 \
        LUMBREL_PROC_CGROUP=$6 "$script")
  if [ "$got" = "$2" ]; then echo "ok: $1 -> $got"; else echo "FAILED: $1: $got jobs, expected $2"; failed=1; fi
}

meminfo m8 8; meminfo m64 64; meminfo mhalf 0.5; meminfo m24 24
printf '0::/\n' > "$T/self-root"
expect "8 GiB available, 16 cores" 8 16 m8 "$T/none" "$T/self-root"
expect "64 GiB available, 4 cores" 4 4 m64 "$T/none" "$T/self-root"
expect "half a GiB available" 1 16 mhalf "$T/none" "$T/self-root"

# cgroup v2: the set-up runs in build.scope under user.slice; each level's room counts.
v2=$T/v2
mkdir -p "$v2/user.slice/build.scope"
touch "$v2/cgroup.controllers"
echo max > "$v2/memory.max"; echo $((2 * GiB)) > "$v2/memory.current"
echo $((6 * GiB)) > "$v2/user.slice/memory.max"; echo $((1 * GiB)) > "$v2/user.slice/memory.current"
echo $((3 * GiB)) > "$v2/user.slice/build.scope/memory.max"; echo $((GiB / 2)) > "$v2/user.slice/build.scope/memory.current"
printf '0::/user.slice/build.scope\n' > "$T/self-v2"
expect "cgroup v2, 3 GiB limit, half used" 2 32 m24 "$v2" "$T/self-v2"
echo $((2 * GiB)) > "$v2/user.slice/memory.max"
expect "cgroup v2, a tighter limit above" 1 32 m24 "$v2" "$T/self-v2"
expect "cgroup v2, another cgroup's limits do not count" 24 32 m24 "$v2" "$T/self-root"

# cgroup v1 as a container sees it: its own cgroup is the mount's root.
v1=$T/v1
mkdir -p "$v1/memory"
echo $((4 * GiB)) > "$v1/memory/memory.limit_in_bytes"; echo $((1 * GiB)) > "$v1/memory/memory.usage_in_bytes"
printf '4:memory:/process_api/abc\n0::/\n' > "$T/self-v1"
expect "cgroup v1, 4 GiB limit, 1 GiB used" 3 32 m24 "$v1" "$T/self-v1"
echo 9223372036854771712 > "$v1/memory/memory.limit_in_bytes"
expect "cgroup v1 without a limit" 24 32 m24 "$v1" "$T/self-v1"

# This machine: a count from 1 to the number of cores.
real=$("$script")
if [ "$real" -ge 1 ] && [ "$real" -le "$(nproc)" ]; then echo "ok: this machine -> $real"; else echo "FAILED: this machine: $real"; failed=1; fi
exit $failed
