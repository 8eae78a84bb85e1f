#!/usr/bin/env bash
# Prints how many compile jobs this machine can carry: one per GiB of memory available (a compile
# takes up to about 650 MB), at least 1 and at most one per core. The memory figure is the smaller
# of the system's MemAvailable and what the cgroup this runs in still allows.
set -euo pipefail
cores=$(nproc)
avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
limit=""
if [ -r /sys/fs/cgroup/memory.max ]; then
  limit=$(cat /sys/fs/cgroup/memory.max)
  if [ "$limit" != max ] && [ -r /sys/fs/cgroup/memory.current ]; then
    room_kb=$(( (limit - $(cat /sys/fs/cgroup/memory.current)) / 1024 ))
    [ "$room_kb" -lt "$avail_kb" ] && avail_kb=$room_kb
  fi
fi
jobs=$(( avail_kb / 1048576 ))
[ "$jobs" -lt 1 ] && jobs=1
[ "$jobs" -gt "$cores" ] && jobs=$cores
echo "$jobs"
