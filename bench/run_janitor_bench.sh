#!/usr/bin/env bash
# The engine janitor's wake-ups: idle, while a station plays, paused and after it was freed.
#   bench/run_janitor_bench.sh BUILD_DIR [SECONDS=20] [DEVICE=-1]
# Runs engine_janitor_bench (see the top of bench/JanitorWakeBench.cpp) on the fixture's
# MP3 mount; DEVICE -1 is the default output (SDL's disk driver unless SDL_AUDIODRIVER or
# a sound server says otherwise), 0 the no-sound device. As root the benchmark runs as the
# user kestrova-test (scripts/as-test-user.sh). Nothing passes or fails.
# Needs: icecast2, ffmpeg (scripts/install-deps.sh --test).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.sh
source "$here/harness.sh"
bench_build "${1:-}" bench/engine_janitor_bench 2,3
seconds=${2:-20}
device=${3:--1}
bench_tools icecast2 ffmpeg

# A folder the test user can read: the benchmark is copied there, and run from there.
bench_work jbench
cp "$build/bench/engine_janitor_bench" "$work/"
bench_fixture icecast_fixture.py "$work/ice/ready.json" 90 run --dir "$work/ice" --title-every 5
url=$(/usr/bin/python3 -c '
import json, sys
mounts = json.load(open(sys.argv[1]))["mounts"].values()
print(next(m["url"] for m in mounts if m["format"].startswith("mp3")))' "$work/ice/ready.json")

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-/dev/null}
bench_header
(cd "$work" && "$here/../scripts/as-test-user.sh" "$work/engine_janitor_bench" \
    --device "$device" --seconds "$seconds" "$url")
