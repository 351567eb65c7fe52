#!/usr/bin/env bash
# The player through an hour of dropped connections, as an ordinary user.
#   bench/run_soak_bench.sh BUILD_DIR [--minutes 60] [--cut-every 10]
# kestrova-player (ON clicked on a private desktop) plays a clock-tone station through the
# weather proxy, every connection cut --cut-every seconds after it opens; once a minute it
# prints the player's RSS, private memory, descriptors, threads and CPU seconds, at the
# end the figures at 5, 30 and 60 minutes and the growth from 5 minutes on, and what the
# capture says was silent, repeated and missing, and the proxy's connections. See
# bench/README.md and the top of bench/soak_bench.py. Prints figures; nothing passes or
# fails. The samples and the capture stay in the folder it names.
# Needs: Xvfb, openbox, tint2, xdotool, icecast2, ffmpeg, pulseaudio, parec
# (scripts/install-deps.sh --test). As root, everything runs as the user kestrova-test
# (scripts/as-test-user.sh), the harness, the sound server, the station and the proxy at
# nice -11 as a desktop's sound server runs, the player at nice 0.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if (($# < 1)) || [[ ! -x ${1}/app/kestrova-player ]]; then
    sed -n '2,2p' "$0" >&2
    echo "run_soak_bench.sh: no ${1:-BUILD_DIR}/app/kestrova-player (ninja -C BUILD_DIR kestrova-player)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
player=$build/app/kestrova-player
shift

missing=()
for tool in Xvfb openbox tint2 xdotool xprop xwininfo display icecast2 ffmpeg pulseaudio parec; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "run_soak_bench.sh: missing ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/kestrova-soak.XXXXXX)
chmod 755 "$work"
nice=()
if [[ $(id -u) -eq 0 ]]; then
    "$here/../scripts/as-test-user.sh" true # creates the user when missing
    chown kestrova-test: "$work"
    [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
    nice=(nice -n -11)
fi

# The harness ends everything it started by PID; this sweep is for a harness that died.
sweep() { "$here/../scripts/sweep.sh" "$work/pids"; }
trap sweep EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

changed=$(git -C "$here/.." status --porcelain --untracked-files=no 2>/dev/null | wc -l)
echo "# $(git -C "$here/.." log -1 --format='%h %s (%cd)' --date=iso 2>/dev/null)," \
    "$changed files changed in the tree; player built $(date -r "$player" '+%F %T')"
echo "# $(nproc) cores; as $( ((${#nice[@]})) && echo kestrova-test || id -un)," \
    "the harness, sound server, station and proxy at nice $( ((${#nice[@]})) && echo -11 || nice)"
cd "$work"
"${nice[@]}" "$here/../scripts/as-test-user.sh" /usr/bin/python3 "$here/soak_bench.py" \
    --player "$player" --work "$work" "$@"
status=$?
cd /
sweep
# The player's copy is the one large file; the samples and the capture stay.
rm -f "$work"/players/*/kestrova-player
echo "bench files kept in $work"
exit $status
