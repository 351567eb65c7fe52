#!/usr/bin/env bash
# Two builds of the player alternated beside Audacious, for A/B comparisons of a change.
#   bench/run_ab_bench.sh BUILD_A --player-b BUILD_B/app/kestrova-player [--rounds 2] [--seconds 10]
#                         [--no-peer] [--hold SECONDS]
# Each round: build A, build B and Audacious in turn, idle visible and playing the
# music-like mount visible and minimised (bench/ab_bench.py). Prints figures.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage_lines=2,4
tag=abbench
script=ab_bench.py
extra_tools=(audacious)
# shellcheck source=harness.sh
source "$here/harness.sh"
harness_run "$@"
