#!/usr/bin/env bash
# Sets up the machine, builds the player and starts it with a local demo station.
#
# The demo station is a real Icecast server on 127.0.0.1 fed by ffmpeg with a generated
# music-like signal (chords over a beat) and a changing title; the player gets its
# address as the first argument, so clicking ON plays it. Closing the player stops the
# station. Arguments to this script go to the player instead of the demo address:
#   scripts/run.sh http://my.station.example:8000/stream
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -G Ninja -S "$root" -B build/release -DCMAKE_BUILD_TYPE=Release \
    -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_TOOLS=OFF >/dev/null
ninja -C build/release kestrova-player

player=build/release/app/kestrova-player
if [[ $# -gt 0 ]]; then
    exec "$player" "$@"
fi

demo=$(mktemp -d /tmp/kestrova-demo.XXXXXX)
station_pid=
cleanup() {
    if [[ -n "$station_pid" ]] && kill -0 "$station_pid" 2>/dev/null; then
        echo "the player has closed: stopping the demo station"
        kill "$station_pid" 2>/dev/null || true
        wait "$station_pid" 2>/dev/null || true
    fi
    rm -rf "$demo"
}
trap cleanup EXIT INT TERM

# The station stays up until it is told to stop (SIGTERM, by PID).
/usr/bin/python3 tests/fixtures/icecast_fixture.py run --dir "$demo" \
    --music /kestrova.mp3 --title-every 10 </dev/null >"$demo/station.log" 2>&1 &
station_pid=$!
for _ in $(seq 1 300); do
    [[ -s "$demo/ready.json" ]] && break
    kill -0 "$station_pid" 2>/dev/null || { cat "$demo/station.log"; exit 1; }
    sleep 0.1
done
url=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["mounts"]["/kestrova.mp3"]["url"])' "$demo/ready.json")
echo "demo station: $url (click ON to play it)"
"$player" "$url"
