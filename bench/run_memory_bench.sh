#!/usr/bin/env bash
# A stream paused for long, as the unprivileged test user, on a loopback Icecast MP3 mount
# (128 kbps): the process's resident memory and the station memory's bytes every EVERY
# seconds, flat once the memory is full.
#   bench/run_memory_bench.sh BUILD_DIR [SECONDS=3600] [MEMORY_MIB=32] [EVERY=60]
# With the defaults (an hour paused, the default 32 MiB) the memory fills after about 34
# minutes; a smaller MEMORY_MIB shows the plateau sooner (2 MiB: after about 2 minutes).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.sh
source "$here/harness.sh"
bench_build "${1:-}" bench/memory_bench 5,5
seconds=${2:-3600}
mib=${3:-32}
every=${4:-60}
bench_tools icecast2 ffmpeg

bench_work memory-bench
bench_fixture icecast_fixture.py "$work/ice/ready.json" 30 run --dir "$work/ice" \
    --music /demo.mp3 --title-every 10
url=$(bench_json "$work/ice/ready.json" mounts /demo.mp3 url)

bench_header
echo "# paused ${seconds} s on $url, memory bound ${mib} MiB; t_s rss_mib memory_mib memory_s unplayed_s"
"$here/../scripts/as-test-user.sh" "$build/bench/memory_bench" --url "$url" --seconds "$seconds" --every "$every" \
    --memory-seconds 86400 --memory-mib "$mib"
