#!/usr/bin/env bash
# The whole player beside mpg123 and mpv, as an ordinary user, idle and under load.
#   bench/run_player_bench.sh BUILD_DIR [--seconds 30] [--idle-seconds 20] [--wake-seconds 10]
#                             [--only player,mpg123,mpv,open,peers] [--no-load] [--open-runs 5]
#                             [--peer-seconds 10]
# Prints, per player, CPU seconds per 30 s of playback (the player: visible with its
# analyser drawing, and minimised), wake-ups a second of the player and of the sound
# server, peak and anonymous memory, the time to first audio, to a volume change heard
# and to silence after ON / stop, and the gaps in a pure tone; once on the machine as it
# is, once with `stress-ng --cpu 3`; the player's idle cost before its first stream,
# visible and minimised; and open to ready per format (BUILD_DIR/bench/engine_open_bench,
# when built) beside mpv's first audio; and side by side with Audacious and qmmp (skinned,
# their analysers on), mpg123 and mpv on a steady tone and a music-like mount, playing and
# idle, visible and minimised (bench/peers_bench.py). See bench/README.md and the top of
# bench/player_bench.py. Prints figures; nothing passes or fails.
# Needs: Xvfb, openbox, tint2, xdotool, icecast2, ffmpeg, pulseaudio, parec, mpg123, mpv,
# stress-ng (scripts/install-deps.sh --test). As root, everything runs as the user
# kestrova-test (scripts/as-test-user.sh), the harness, the sound server and the station
# at nice -11 as a desktop's sound server runs, the players at nice 0 or 19.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage_lines=2,4
tag=pbench
script=player_bench.py
extra_tools=(mpg123 mpv stress-ng)
harness_args() {
    [[ -x $build/bench/engine_open_bench ]] && printf '%s\n' --open-bench "$build/bench/engine_open_bench"
    return 0
}
# The skinned players it is measured beside, from Debian: for the benchmark only, so not
# among what scripts/install-deps.sh installs for the tests and CI.
peers_missing=()
for peer in audacious qmmp; do
    command -v "$peer" >/dev/null || peers_missing+=("$peer")
done
if ((${#peers_missing[@]})); then
    sudo=()
    (($(id -u) == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get install -y "${peers_missing[@]}" || exit 2
fi
# shellcheck source=harness.sh
source "$here/harness.sh"
harness_run "$@"
