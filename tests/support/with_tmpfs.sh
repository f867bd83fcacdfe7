#!/bin/sh
# usage: with_tmpfs.sh DIR SIZE -- COMMAND [ARGS...]
# Runs COMMAND with ZU_FULL_DISK=DIR, where a tmpfs of SIZE is mounted for it alone, and
# unmounts it however the command ends. Exits 77 (ctest's "skipped") when it can't mount:
# that needs root.
set -u
dir=$1
size=$2
shift 3
if [ "$(id -u)" != 0 ]; then
    echo "skipped: mounting a small file system for the full-disk tests needs root"
    exit 77
fi
mkdir -p "$dir"
mountpoint -q "$dir" && umount "$dir"  # left by a run that was killed
if ! mount -t tmpfs -o size="$size" tmpfs "$dir"; then
    echo "skipped: cannot mount a tmpfs at $dir"
    exit 77
fi
trap 'umount "$dir" 2>/dev/null || umount -l "$dir"' EXIT
trap 'exit 143' INT TERM
ZU_FULL_DISK=$dir "$@"
