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
build=$(cd "${1:?usage: run_janitor_bench.sh BUILD_DIR [SECONDS] [DEVICE]}" && pwd)
seconds=${2:-20}
device=${3:--1}
bench="$build/bench/engine_janitor_bench"
[[ -x "$bench" ]] || { echo "no $bench: build the engine_janitor_bench target (configured with -DKESTROVA_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d /tmp/kestrova-jbench-XXXXXX)
chmod 755 "$work"
cp "$bench" "$work/"
fixture=
cleanup() {
    if [[ -n "$fixture" ]]; then
        kill "$fixture" 2>/dev/null || true
        wait "$fixture" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$here/../tests/fixtures/icecast_fixture.py" run --dir "$work/ice" \
    --title-every 5 >"$work/fixture.log" 2>&1 &
fixture=$!
for _ in $(seq 1 900); do
    [[ -f "$work/ice/ready.json" ]] && break
    sleep 0.1
done
[[ -f "$work/ice/ready.json" ]] || { cat "$work/fixture.log" >&2; exit 1; }
url=$(/usr/bin/python3 -c '
import json, sys
mounts = json.load(open(sys.argv[1]))["mounts"].values()
print(next(m["url"] for m in mounts if m["format"].startswith("mp3")))' "$work/ice/ready.json")

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-/dev/null}
(cd "$work" && "$here/../scripts/as-test-user.sh" "$work/engine_janitor_bench" \
    --device "$device" --seconds "$seconds" "$url")
