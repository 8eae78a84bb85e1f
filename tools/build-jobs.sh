#!/usr/bin/env bash
# Prints how many compile jobs this machine can carry: one per GiB of memory available (a compile
# takes up to about 650 MB), at least 1 and at most one per core. The memory figure is the smaller
# of the system's MemAvailable and what the memory cgroups this runs in still allow: its own and
# every one above it that is visible, cgroup v2 (memory.max) or v1 (memory.limit_in_bytes).
# For its test, LUMBREL_MEMINFO, LUMBREL_CGROUP_FS and LUMBREL_PROC_CGROUP name files in place of
# /proc/meminfo, /sys/fs/cgroup and /proc/self/cgroup.
set -euo pipefail
meminfo=${LUMBREL_MEMINFO:-/proc/meminfo}
fs=${LUMBREL_CGROUP_FS:-/sys/fs/cgroup}
self=${LUMBREL_PROC_CGROUP:-/proc/self/cgroup}

cores=$(nproc)
avail_kb=$(awk '/^MemAvailable:/ {print $2}' "$meminfo" 2>/dev/null || true)
[ -n "$avail_kb" ] || avail_kb=0

# limit_walk <root> <own path> <limit file> <usage file>: lowers avail_kb to the room left in the
# cgroup at <root><own path> and in each one above it, up to <root>.
limit_walk() {
  local root=$1 dir=$1${2%/} limit usage room_kb
  while :; do
    if [ -r "$dir/$3" ] && [ -r "$dir/$4" ]; then
      limit=$(cat "$dir/$3")
      if [ "$limit" != max ]; then
        usage=$(cat "$dir/$4")
        # A v1 cgroup without a limit says so with a number near 2^63.
        if [ "${#limit}" -lt 19 ]; then
          room_kb=$(( (limit - usage) / 1024 ))
          [ "$room_kb" -lt "$avail_kb" ] && avail_kb=$room_kb
        fi
      fi
    fi
    [ "$dir" = "$root" ] && break
    dir=${dir%/*}
    [ "${#dir}" -ge "${#root}" ] || break
  done
}

own_v2=$(sed -n 's/^0:://p' "$self" 2>/dev/null | head -n1 || true)
own_v1=$(sed -n 's/^[0-9]*:\([^:]*,\)\{0,1\}memory\(,[^:]*\)\{0,1\}://p' "$self" 2>/dev/null | head -n1 || true)
[ -r "$fs/cgroup.controllers" ] && limit_walk "$fs" "$own_v2" memory.max memory.current
[ -d "$fs/memory" ] && limit_walk "$fs/memory" "$own_v1" memory.limit_in_bytes memory.usage_in_bytes

jobs=$(( avail_kb / 1048576 ))
[ "$jobs" -lt 1 ] && jobs=1
[ "$jobs" -gt "$cores" ] && jobs=$cores
echo "$jobs"
