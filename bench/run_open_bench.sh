#!/usr/bin/env bash
# Open to ready per format: how long the engine's open takes on each mount of the Icecast
# fixture's default set (MP3 CBR and VBR, AAC, HE-AAC, Vorbis, Opus, FLAC on loopback).
#   bench/run_open_bench.sh BUILD_DIR [RUNS=10] [LOAD=0]
# Runs engine_open_bench (see the top of bench/OpenBench.cpp) on the no-sound device, each
# mount RUNS times, with `stress-ng --cpu LOAD` busy at nice 0 meanwhile (0: none). As root
# the benchmark runs as the user kestrova-test (scripts/as-test-user.sh) at nice 0. Prints
# one line per format; nothing passes or fails.
# Needs: icecast2, ffmpeg, stress-ng for LOAD (scripts/install-deps.sh --test).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.sh
source "$here/harness.sh"
bench_build "${1:-}" bench/engine_open_bench 2,3
runs=${2:-10}
load=${3:-0}
bench_tools icecast2 ffmpeg
((load == 0)) || bench_tools stress-ng

# A folder the test user can read: the benchmark is copied there, and run from there.
bench_work obench
cp "$build/bench/engine_open_bench" "$work/"
bench_fixture icecast_fixture.py "$work/ice/ready.json" 90 run --dir "$work/ice" --title-every 5
# NAME=URL per mount, named by the fixture's format.
mapfile -t stations < <(/usr/bin/python3 -c '
import json, sys
for m in json.load(open(sys.argv[1]))["mounts"].values():
    print(m["format"] + "=" + m["url"])' "$work/ice/ready.json")

if ((load > 0)); then
    bench_start stress-ng --cpu "$load" --quiet
    sleep 2
fi
bench_header
echo "# open to ready, $runs opens per format, no-sound device, stress-ng --cpu $load," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$work" && "$here/../scripts/as-test-user.sh" "$work/engine_open_bench" --runs "$runs" \
    "${stations[@]}")
