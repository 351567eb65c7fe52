#!/usr/bin/env bash
# A stream paused for long, as the unprivileged test user, on a loopback Icecast MP3 mount
# (128 kbps): the process's resident memory and the station memory's bytes every EVERY
# seconds, flat once the memory is full.
#   bench/run_memory_bench.sh BUILD_DIR [SECONDS=3600] [MEMORY_MIB=32] [EVERY=60]
# With the defaults (an hour paused, the default 32 MiB) the memory fills after about 34
# minutes; a smaller MEMORY_MIB shows the plateau sooner (2 MiB: after about 2 minutes).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_memory_bench.sh BUILD_DIR [SECONDS] [MEMORY_MIB] [EVERY]}" && pwd)
seconds=${2:-3600}
mib=${3:-32}
every=${4:-60}
bench="$build/bench/memory_bench"
[[ -x "$bench" ]] || { echo "no $bench: build the memory_bench target (configured with -DKESTROVA_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d /tmp/kestrova-memory-bench-XXXXXX)
chmod 755 "$work"
fixture=
cleanup() {
    [[ -n $fixture ]] && kill "$fixture" 2>/dev/null && wait "$fixture" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$here/../tests/fixtures/icecast_fixture.py" run --dir "$work/ice" \
    --music /demo.mp3 --title-every 10 >"$work/fixture.log" 2>&1 &
fixture=$!
for _ in $(seq 1 300); do
    [[ -f "$work/ice/ready.json" ]] && break
    sleep 0.1
done
[[ -f "$work/ice/ready.json" ]] || { cat "$work/fixture.log" >&2; exit 1; }
url=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["mounts"]["/demo.mp3"]["url"])' "$work/ice/ready.json")

echo "# paused ${seconds} s on $url, memory bound ${mib} MiB; t_s rss_mib memory_mib memory_s unplayed_s"
"$here/../scripts/as-test-user.sh" "$bench" --url "$url" --seconds "$seconds" --every "$every" \
    --memory-seconds 86400 --memory-mib "$mib"
