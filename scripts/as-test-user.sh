#!/usr/bin/env bash
# Runs a command as an ordinary user, the way people run the player.
#   scripts/as-test-user.sh COMMAND [ARGS...]
# As root it creates the user kestrova-test when missing, gives the command a fresh HOME
# and an XDG_RUNTIME_DIR of that user's own (mode 0700), drops root with setpriv (no
# capabilities, the user's groups) and keeps the nice value it was started with. As any
# other user it just runs the command. The exit status is the command's.
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
    exec "$@"
fi

user=kestrova-test
if ! getent passwd "$user" >/dev/null; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$user"
fi
uid=$(id -u "$user")
gid=$(id -g "$user")

run=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-user.XXXXXX")
chmod 755 "$run"
mkdir -m 700 "$run/home" "$run/runtime"
chown "$uid:$gid" "$run/home" "$run/runtime"
cleanup() { rm -rf "$run"; }
trap cleanup EXIT

status=0
setpriv --reuid="$uid" --regid="$gid" --init-groups --inh-caps=-all --bounding-set=-all -- \
    env HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" USER="$user" LOGNAME="$user" \
    "$@" || status=$?
exit $status
