#!/usr/bin/env bash
# The whole player beside mpg123 and mpv, as an ordinary user, idle and under load.
#   bench/run_player_bench.sh BUILD_DIR [--seconds 30] [--idle-seconds 20] [--wake-seconds 10]
#                             [--only player,mpg123,mpv,open] [--no-load] [--open-runs 5]
# Prints, per player, CPU seconds per 30 s of playback (the player: visible with its
# analyser drawing, and minimised), wake-ups a second of the player and of the sound
# server, peak and anonymous memory, the time to first audio, to a volume change heard
# and to silence after ON / stop, and the gaps in a pure tone; once on the machine as it
# is, once with `stress-ng --cpu 3`; the player's idle cost before its first stream,
# visible and minimised; and open to ready per format (BUILD_DIR/bench/engine_open_bench,
# when built) beside mpv's first audio. See bench/README.md and the top of
# bench/player_bench.py. Prints figures; nothing passes or fails.
# Needs: Xvfb, openbox, tint2, xdotool, icecast2, ffmpeg, pulseaudio, parec, mpg123, mpv,
# stress-ng (scripts/install-deps.sh --test). As root, everything runs as the user
# kestrova-test (scripts/as-test-user.sh), the harness, the sound server and the station
# at nice -11 as a desktop's sound server runs, the players at nice 0 or 19.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if (($# < 1)) || [[ ! -x ${1}/app/kestrova-player ]]; then
    sed -n '2,4p' "$0" >&2
    echo "run_player_bench.sh: no ${1:-BUILD_DIR}/app/kestrova-player (ninja -C BUILD_DIR kestrova-player)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
player=$build/app/kestrova-player
shift
open_bench=()
[[ -x $build/bench/engine_open_bench ]] && open_bench=(--open-bench "$build/bench/engine_open_bench")

missing=()
for tool in Xvfb openbox tint2 xdotool xprop xwininfo display icecast2 ffmpeg pulseaudio parec \
    mpg123 mpv stress-ng; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
    echo "run_player_bench.sh: missing ${missing[*]} (scripts/install-deps.sh --test installs them)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/kestrova-pbench.XXXXXX)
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
if ((${#nice[@]})); then
    echo "# $(nproc) cores; as kestrova-test, the harness, sound server and station at nice -11"
else
    echo "# $(nproc) cores; as $(id -un), the harness, sound server and station at nice $(nice)"
fi
cd "$work"
"${nice[@]}" "$here/../scripts/as-test-user.sh" /usr/bin/python3 "$here/player_bench.py" \
    --player "$player" --work "$work" "${open_bench[@]}" "$@"
status=$?
cd /
sweep
if ((status == 0)) && [[ -z ${KESTROVA_BENCH_KEEP:-} ]]; then
    rm -rf "$work"
else
    echo "bench files kept in $work"
fi
exit $status
