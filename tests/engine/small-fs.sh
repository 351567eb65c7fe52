#!/bin/sh
# A small file system for the recorder's disk-full case: a tmpfs that the root test runner
# mounts before the tests drop to the ordinary test user, who cannot mount one. Without
# root there is none, and the case skips itself.
#   small-fs.sh mount DIR SIZE     e.g. small-fs.sh mount /tmp/kestrova-small-fs-X 64k
#   small-fs.sh unmount DIR
set -eu
[ $# -ge 2 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "small-fs.sh: not root, no small file system (the disk-full case is skipped)"
    exit 0
fi
dir=$2
case $1 in
mount)
    mkdir -p "$dir"
    if mountpoint -q "$dir"; then
        # Left by a run that ended before its unmount: emptied, so it is full only of ours.
        find "$dir" -mindepth 1 -delete
    elif ! mount -t tmpfs -o "size=$3,mode=1777,nosuid,nodev,noexec" tmpfs "$dir"; then
        echo "small-fs.sh: cannot mount a tmpfs on $dir (the disk-full case is skipped)"
        rmdir "$dir" 2>/dev/null || true
    fi
    ;;
unmount)
    if mountpoint -q "$dir"; then
        umount "$dir"
    fi
    rmdir "$dir" 2>/dev/null || true
    ;;
*)
    sed -n '5,6p' "$0" >&2
    exit 2
    ;;
esac
