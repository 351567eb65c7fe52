#!/usr/bin/env bash
# The player beside mpg123 and mpv in bad weather, as an ordinary user.
#   bench/run_weather_bench.sh BUILD_DIR [--only player,mpg123,mpv] [--seconds 70]
#                              [--schedules cut10,stall,suspend]
# Each player in turn plays a clock-tone station (64 kbps MP3 on the Icecast fixture)
# through the weather proxy, once per schedule: every connection cut after 10 s; jitter,
# a 12 s stall and a cut; the process stopped for 75 s (SIGSTOP) and continued. Prints,
# per player and schedule, silence, dropouts, source audio repeated and missing, jumps,
# whether the player ended, and for the stop the time from SIGCONT to live audio and the
# stale audio heard. See bench/README.md and the top of bench/weather_bench.py. Prints
# figures; nothing passes or fails. The captures and figures stay in the folder it names.
# Needs: Xvfb, openbox, tint2, xdotool, icecast2, ffmpeg, pulseaudio, parec, mpg123, mpv
# (scripts/install-deps.sh --test). As root, everything runs as the user kestrova-test
# (scripts/as-test-user.sh), the harness, the sound servers, the station and the proxy at
# nice -11 as a desktop's sound server runs, the players at nice 0.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if (($# < 1)) || [[ ! -x ${1}/app/kestrova-player ]]; then
    sed -n '2,3p' "$0" >&2
    echo "run_weather_bench.sh: no ${1:-BUILD_DIR}/app/kestrova-player (ninja -C BUILD_DIR kestrova-player)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
player=$build/app/kestrova-player
shift

missing=()
for tool in Xvfb openbox tint2 xdotool xprop xwininfo display icecast2 ffmpeg pulseaudio parec mpg123 mpv; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "run_weather_bench.sh: missing ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/kestrova-wbench.XXXXXX)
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
    "the harness, sound servers, station and proxy at nice $( ((${#nice[@]})) && echo -11 || nice)"
cd "$work"
"${nice[@]}" "$here/../scripts/as-test-user.sh" /usr/bin/python3 "$here/weather_bench.py" \
    --player "$player" --work "$work" "$@"
status=$?
cd /
sweep
# The player's copy is the one large file; the captures and figures stay.
rm -f "$work"/players/*/kestrova-player
echo "bench files kept in $work"
exit $status
