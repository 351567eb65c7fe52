#!/usr/bin/env bash
# The engine's memory over many open/play/free cycles, on a busy machine.
#   bench/run_cycle_bench.sh BUILD_DIR [CYCLES=1000] [LOAD=3] [PLAY_MS=0]
# Runs engine_cycle_bench (see the top of bench/CycleBench.cpp) against the fault server's
# endless MP3 (tests/fixtures/fault_server.py, /plain.mp3 on loopback) on the no-sound
# device, with `stress-ng --cpu LOAD` busy at nice 0 meanwhile (LOAD=0: none). As root the
# benchmark runs as the user kestrova-test (scripts/as-test-user.sh) at nice 0. Prints the
# benchmark's lines; nothing passes or fails.
# Needs: ffmpeg, openssl, stress-ng (scripts/install-deps.sh --test).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.sh
source "$here/harness.sh"
bench_build "${1:-}" bench/engine_cycle_bench 2,3
cycles=${2:-1000}
load=${3:-3}
play_ms=${4:-0}
((load == 0)) || bench_tools stress-ng

# A folder the test user can read: the benchmark is copied there, and run from there.
bench_work cbench
cp "$build/bench/engine_cycle_bench" "$work/"
bench_fixture fault_server.py "$work/fault/fault.json" 60 --dir "$work/fault"
url=$(bench_json "$work/fault/fault.json" base)/plain.mp3

if ((load > 0)); then
    bench_start stress-ng --cpu "$load" --quiet
    sleep 2
fi
bench_header
echo "# $cycles cycles of open, play ${play_ms} ms, free: $url, no-sound device," \
    "stress-ng --cpu $load, load average $(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$work" && "$here/../scripts/as-test-user.sh" "$work/engine_cycle_bench" --url "$url" \
    --cycles "$cycles" --every "$((cycles >= 10 ? cycles / 10 : 1))" --play-ms "$play_ms")
