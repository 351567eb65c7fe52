#!/usr/bin/env bash
# The player beside mpg123 and mpv in bad weather, as an ordinary user.
#   bench/run_weather_bench.sh BUILD_DIR [--only player,mpg123,mpv] [--seconds 70]
#                              [--schedules cut10,stall,suspend,partition15,loss30,loss30cut]
#                              [--runs N]
# Each player in turn plays a clock-tone station (64 kbps MP3 on the Icecast fixture)
# through the weather proxy, once per schedule: every connection cut after 10 s; jitter,
# a 12 s stall and a cut; the process stopped for 75 s (SIGSTOP) and continued; and, on a
# loopback of the benchmark's own (a user and network namespace), the link partitioned for
# 15 s or losing 30 % of its packets for 30 s (with the connection cut as the loss begins:
# loss30cut). Prints,
# per player and schedule, silence, dropouts, source audio repeated and missing, jumps,
# whether the player ended, and for the stop the time from SIGCONT to live audio and the
# stale audio heard, and after a fault on the link the time to be heard again. See
# bench/README.md and the top of bench/weather_bench.py. Prints
# figures; nothing passes or fails. The captures and figures stay in the folder it names.
# Needs: Xvfb, openbox, tint2, xdotool, icecast2, ffmpeg, pulseaudio, parec, mpg123, mpv,
# and for the link's faults unshare, ip and nft
# (scripts/install-deps.sh --test). As root, everything runs as the user kestrova-test
# (scripts/as-test-user.sh), the harness, the sound servers, the station and the proxy at
# nice -11 as a desktop's sound server runs, the players at nice 0.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage_lines=2,4
tag=wbench
script=weather_bench.py
extra_tools=(mpg123 mpv)
keep_on_pass=1
# shellcheck source=harness.sh
source "$here/harness.sh"
harness_run "$@"
