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
build=$(cd "${1:?usage: run_cycle_bench.sh BUILD_DIR [CYCLES] [LOAD] [PLAY_MS]}" && pwd)
cycles=${2:-1000}
load=${3:-3}
play_ms=${4:-0}
bench="$build/bench/engine_cycle_bench"
[[ -x "$bench" ]] || { echo "no $bench: build the engine_cycle_bench target (configured with -DKESTROVA_BENCH=ON)" >&2; exit 1; }
if ((load > 0)) && ! command -v stress-ng >/dev/null; then
    echo "run_cycle_bench.sh: no stress-ng (scripts/install-deps.sh --test)" >&2
    exit 2
fi

# A folder the test user can read: the benchmark is copied there, and run from there.
work=$(mktemp -d /tmp/kestrova-cbench-XXXXXX)
chmod 755 "$work"
cp "$bench" "$work/"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$here/../tests/fixtures/fault_server.py" --dir "$work/fault" \
    >"$work/fault.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do
    [[ -f "$work/fault/fault.json" ]] && break
    sleep 0.1
done
[[ -f "$work/fault/fault.json" ]] || { cat "$work/fault.log" >&2; exit 1; }
url=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["base"])' \
    "$work/fault/fault.json")/plain.mp3

if ((load > 0)); then
    stress-ng --cpu "$load" --quiet &
    pids+=($!)
    sleep 2
fi
echo "# $cycles cycles of open, play ${play_ms} ms, free: $url, no-sound device," \
    "stress-ng --cpu $load, load average $(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$work" && "$here/../scripts/as-test-user.sh" "$work/engine_cycle_bench" --url "$url" \
    --cycles "$cycles" --every "$((cycles >= 10 ? cycles / 10 : 1))" --play-ms "$play_ms")
