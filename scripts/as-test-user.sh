#!/usr/bin/env bash
# Runs a command as an ordinary user, the way people run the player.
#   scripts/as-test-user.sh COMMAND [ARGS...]
# As root it creates the user kestrova-test when missing, gives the command a fresh HOME
# and an XDG_RUNTIME_DIR of that user's own (mode 0700), drops root with setpriv (no
# capabilities, the user's groups) and keeps the nice value it was started with. As any
# other user it just runs the command. The exit status is the command's.
#
# The user needs to reach the working folder and the command: a checkout under a folder
# closed to other users (/root, a 0700 home) cannot be run from in place. That is said
# up front with exit status 2; copy what the user needs to a folder it can read first
# (scripts/test.sh and tests/e2e/run.sh do).
#
# TMPDIR is /tmp for the command (root's own TMPDIR may be closed to it), so files a
# test keeps on failure outlive this script. Several of these may run at once, also from
# other checkouts: each gets its own HOME and runtime folder.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
    exec "$@"
fi
if (($# == 0)); then
    sed -n '2,3p' "$0" >&2
    exit 2
fi

user=kestrova-test
# Two runs may create the user at the same moment: the loser of that race finds it made,
# and one that finds the account files locked tries again.
for _ in $(seq 50); do
    getent passwd "$user" >/dev/null && break
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user" 2>/dev/null || sleep 0.2
done
uid=$(id -u "$user")
gid=$(id -g "$user")

as_user() {
    setpriv --reuid="$uid" --regid="$gid" --init-groups --inh-caps=-all --bounding-set=-all -- "$@"
}

if ! as_user test -x "$PWD"; then
    echo "as-test-user.sh: $user cannot enter the working folder $PWD" \
        "(a folder above it is closed to other users)" >&2
    exit 2
fi
if [[ $1 == */* ]] && ! as_user test -x "$1"; then
    echo "as-test-user.sh: $user cannot run $1 (not executable, or a folder above it is" \
        "closed to other users); copy it somewhere it can read" >&2
    exit 2
fi

# X servers started by the user put their sockets here; as root's it must exist first,
# world-writable with the sticky bit, or the first X server would make it its own.
if [[ ! -d /tmp/.X11-unix ]]; then
    install -d -m 1777 /tmp/.X11-unix
fi

run=$(mktemp -d /tmp/kestrova-user.XXXXXX)
chmod 755 "$run"
mkdir -m 700 "$run/home" "$run/runtime"
chown "$uid:$gid" "$run/home" "$run/runtime"

# The command takes over this process, so signals, standard input and the exit status are
# its own; a watcher that ignores signals removes the folders once it has ended.
(
    trap '' INT TERM HUP
    tail --pid=$$ -f /dev/null
    rm -rf "$run"
) </dev/null >/dev/null 2>&1 &

exec setpriv --reuid="$uid" --regid="$gid" --init-groups --inh-caps=-all --bounding-set=-all -- \
    env HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" TMPDIR=/tmp USER="$user" LOGNAME="$user" \
    "$@"
