#!/bin/sh
# usage: with_tmpfs.sh [--or-without] DIR SIZE -- COMMAND [ARGS...]
# Runs COMMAND with ZU_FULL_DISK=DIR, where a tmpfs of SIZE is mounted for it alone, and
# unmounts it however the command ends. Exits 77 (ctest's "skipped") when it can't mount:
# that needs root. With --or-without it then runs COMMAND without ZU_FULL_DISK instead.
set -u
without=""
if [ "$1" = --or-without ]; then
    without=1
    shift
fi
dir=$1
size=$2
shift 3
reason=""
if [ "$(id -u)" != 0 ]; then
    reason="mounting a small file system for the full-disk tests needs root"
else
    mkdir -p "$dir"
    mountpoint -q "$dir" && umount "$dir"  # left by a run that was killed
    mount -t tmpfs -o size="$size" tmpfs "$dir" || reason="cannot mount a tmpfs at $dir"
fi
if [ -n "$reason" ]; then
    if [ -n "$without" ]; then
        echo "$reason: running without a small file system" >&2
        exec "$@"
    fi
    echo "skipped: $reason"
    exit 77
fi
trap 'umount "$dir" 2>/dev/null || umount -l "$dir"' EXIT
trap 'exit 143' INT TERM
ZU_FULL_DISK=$dir "$@"
