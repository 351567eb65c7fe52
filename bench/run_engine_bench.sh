#!/usr/bin/env bash
# The engine beside reference players, on one loopback Icecast MP3 mount (128 kbps CBR,
# the fixture's music-like signal).
#   bench/run_engine_bench.sh BUILD_DIR [SECONDS=30] [STRESS_SECONDS=60]
# Round 1: every player plays the mount through a private PulseAudio null sink for SECONDS;
#   CPU seconds (scaled to 30 s of playback), peak RSS and the time from its start to the
#   first audible sample on the sink's monitor are measured from outside, the same way for
#   all, and the engine's figures are printed as ratios to each reference.
# Round 2: with `stress-ng --cpu 2` busy at nice 0, engine_bench runs as the unprivileged
#   user nobody at nice 19 (so neither SDL nor the engine can better their threads' nice
#   values) for STRESS_SECONDS, twice: through SDL into the same private PulseAudio, whose
#   debug log counts the stream's underruns, and on the no-sound device, whose clocked
#   thread counts its own late wake-ups. Each prints its time to first audio.
# Needs: icecast2, ffmpeg, pulseaudio, parec, mpg123, ffplay, mpv, stress-ng, setpriv
# (scripts/install-deps.sh --test). Run as root (for the private sound server and setpriv).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness.sh
source "$here/harness.sh"
bench_build "${1:-}" bench/engine_bench 2,4
seconds=${2:-30}
stress_seconds=${3:-60}
bench="$build/bench/engine_bench"
bench_tools icecast2 ffmpeg pulseaudio parec mpg123 ffplay mpv stress-ng setpriv

bench_work bench

# --- the station
bench_fixture icecast_fixture.py "$work/ice/ready.json" 30 run --dir "$work/ice" \
    --music /demo.mp3 --title-every 10
url=$(bench_json "$work/ice/ready.json" mounts /demo.mp3 url)

# --- a private sound server with a null sink
mkdir -p "$work/pulse" "$work/xdg"
chmod 755 "$work/pulse"
bench_start env XDG_RUNTIME_DIR="$work/xdg" HOME="$work" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --use-pid-file=no --log-level=debug -L "module-null-sink sink_name=t" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
    >"$work/pulse.log" 2>&1
for _ in $(seq 1 100); do
    [[ -S "$work/pulse/native" ]] && break
    sleep 0.1
done
export PULSE_SERVER="unix:$work/pulse/native" XDG_RUNTIME_DIR="$work/xdg"
unset SDL_AUDIODRIVER # the engine talks to the sound server itself
bench_header

measure() {
    /usr/bin/python3 "$here/measure_player.py" --name "$1" --seconds "$seconds" -- "${@:2}"
}
echo "# round 1: $url, ${seconds} s each, output to a PulseAudio null sink"
{
    measure engine "$bench" --url "$url" --seconds "$((seconds + 5))"
    measure mpg123 mpg123 -q "$url"
    measure ffplay ffplay -nodisp -autoexit -loglevel quiet "$url"
    measure mpv mpv --no-video --really-quiet --ao=pulse "$url"
} | tee "$work/part1.txt"
/usr/bin/python3 - "$work/part1.txt" <<'PY'
import math, sys
rows = {}
for line in open(sys.argv[1]):
    name, *fields = line.split()
    f = dict(x.split("=") for x in fields)
    played = float(f["played_s"])
    rows[name] = {
        "cpu30": float(f["cpu_s"]) * 30 / played if played else math.nan,
        "rss": float(f["peak_rss_mib"]),
        "first": float(f["first_audio_s"]),
    }
print(f"{'player':8} {'CPU-s/30s':>10} {'peak RSS MiB':>13} {'first audio s':>14}")
for name, r in rows.items():
    print(f"{name:8} {r['cpu30']:10.3f} {r['rss']:13.1f} {r['first']:14.3f}")
e = rows.get("engine")
if e:
    print("engine as a ratio to each reference (below 1: the engine uses less / is faster)")
    for name, r in rows.items():
        if name != "engine":
            print(f"  vs {name:7} CPU {e['cpu30'] / r['cpu30']:.2f}  RSS {e['rss'] / r['rss']:.2f}"
                  f"  first audio {e['first'] / r['first']:.2f}")
PY

echo "# round 2: stress-ng --cpu 2 at nice 0; engine_bench as nobody at nice 19, ${stress_seconds} s"
mkdir -p "$work/nobody"
chown nobody:nogroup "$work/nobody"
as_nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups -- \
        env HOME="$work/nobody" XDG_RUNTIME_DIR="$work/nobody" nice -n 19 "$@"
}
bench_start stress-ng --cpu 2 --timeout "$((2 * stress_seconds + 60))s" --quiet
stress_pid=${bench_pids[-1]}
sleep 2
echo "## SDL -> PulseAudio"
lines=$(wc -l <"$work/pulse.log")
as_nobody "$bench" --url "$url" --seconds "$stress_seconds" --device -1 |
    grep -E "first_audio|starved|played" | sed 's/^/  /'
# PulseAudio logs one implicit underrun as every stream starts, loaded or not.
underruns=$(tail -n +"$((lines + 1))" "$work/pulse.log" | grep -ac "Implicit underrun\|Underrun on" || true)
echo "  pulseaudio_underruns_after_start $((underruns > 0 ? underruns - 1 : 0))"
echo "## no-sound device"
as_nobody "$bench" --url "$url" --seconds "$stress_seconds" --device 0 |
    grep -E "first_audio|starved|late|worst|played" | sed 's/^/  /'
kill "$stress_pid" 2>/dev/null || true
