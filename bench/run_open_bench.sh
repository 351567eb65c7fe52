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
build=$(cd "${1:?usage: run_open_bench.sh BUILD_DIR [RUNS] [LOAD]}" && pwd)
runs=${2:-10}
load=${3:-0}
bench="$build/bench/engine_open_bench"
[[ -x "$bench" ]] || { echo "no $bench: build the engine_open_bench target (configured with -DKESTROVA_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d /tmp/kestrova-obench-XXXXXX)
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

/usr/bin/python3 "$here/../tests/fixtures/icecast_fixture.py" run --dir "$work/ice" \
    --title-every 5 >"$work/fixture.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 900); do
    [[ -f "$work/ice/ready.json" ]] && break
    sleep 0.1
done
[[ -f "$work/ice/ready.json" ]] || { cat "$work/fixture.log" >&2; exit 1; }
# NAME=URL per mount, named by the fixture's format.
mapfile -t stations < <(/usr/bin/python3 -c '
import json, sys
for m in json.load(open(sys.argv[1]))["mounts"].values():
    print(m["format"] + "=" + m["url"])' "$work/ice/ready.json")

if ((load > 0)); then
    stress-ng --cpu "$load" --quiet &
    pids+=($!)
    sleep 2
fi
echo "# open to ready, $runs opens per format, no-sound device, stress-ng --cpu $load," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$work" && "$here/../scripts/as-test-user.sh" "$work/engine_open_bench" --runs "$runs" \
    "${stations[@]}")
