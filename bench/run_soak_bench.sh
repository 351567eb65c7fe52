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
usage_lines=2,3
tag=soak
script=soak_bench.py
extra_tools=()
keep_on_pass=1
# shellcheck source=harness.sh
source "$here/harness.sh"
harness_run "$@"
