#!/usr/bin/python3
"""The player through an hour of dropped connections: its memory, descriptors and threads
minute by minute, and what was heard.

    soak_bench.py --player PATH --work DIR [--minutes 60] [--cut-every 10]

Run by run_soak_bench.sh as an ordinary user. kestrova-player on a private desktop (Xvfb,
openbox, tint2), ON clicked, plays the clock-tone station of weather_bench.py (64 kbps
MP3 on the Icecast fixture) through tests/fixtures/weather_proxy.py, which cuts every
connection --cut-every seconds after it opens (about 360 rejoins an hour), into a
PulseAudio server and null sink of its own, captured by parec. Once a minute it reads
the player's process:
- RSS (VmRSS of /proc/PID/status) and private memory (Private_Clean + Private_Dirty of
  /proc/PID/smaps_rollup), in MiB. A library's pages count as private only while no
  other process maps them, so this moves by some 15 MiB as other programs with Qt or
  FFmpeg start and end on the machine; hence also anonymous memory (RssAnon: heap,
  stacks, the engine's rings), where a leak shows;
- open descriptors (/proc/PID/fd) and threads (/proc/PID/task);
- CPU seconds so far, and the connections the proxy has accepted.
At the end: the figures at 5, 30 and 60 minutes (the nearest samples of a shorter run),
the growth from 5 minutes to the end, and from the capture, with weather_bench.py's
clock analysis, the silence, dropouts, source audio repeated and missing and the jumps
over the whole run. The samples, the figures and the capture (capture.wav, the left
channel at 4900 Hz) go to WORK/soak/. Standard library only.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import weather_bench as wb  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
MARKS = (5, 30, 60)  # minutes


def read_sample(pid):
    """RSS, private and anonymous MiB, descriptors, threads and CPU seconds of the process now."""
    rss = private = anon = 0.0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024
            elif line.startswith("RssAnon:"):
                anon = int(line.split()[1]) / 1024
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1]) / 1024
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
    return {"rss_mib": round(rss, 1), "private_mib": round(private, 1), "anon_mib": round(anon, 1),
            "fds": len(os.listdir(f"/proc/{pid}/fd")), "threads": len(os.listdir(f"/proc/{pid}/task")),
            "cpu_s": round(cpu, 2)}


COLUMNS = [("min", 5), ("RSS MiB", 8), ("private", 8), ("anon", 6), ("fds", 4), ("threads", 8), ("CPU-s", 7),
           ("conns", 6)]


def line(cells):
    return "  " + " ".join(f"{c:>{w}}" for c, (_, w) in zip(cells, COLUMNS))


def sample_line(s):
    return line([f"{s['minute']:g}", f"{s['rss_mib']:.1f}", f"{s['private_mib']:.1f}", f"{s['anon_mib']:.1f}",
                 s["fds"], s["threads"],
                 f"{s['cpu_s']:.1f}", s["connections"]])


def nearest(samples, minute):
    return min(samples, key=lambda s: (abs(s["minute"] - minute), -s["minute"]))


def summary(samples, minutes):
    print(f"# at {', '.join(str(m) for m in MARKS)} minutes (the nearest samples), and the growth from 5 minutes"
          " to the end")
    print(line([name for name, _ in COLUMNS]))
    shown = []
    for m in MARKS:
        s = nearest(samples, min(m, minutes))
        if s not in shown:
            shown.append(s)
            print(sample_line(s))
    first, last = nearest(samples, 5), samples[-1]
    span = last["minute"] - first["minute"]
    growth = {k: round(last[k] - first[k], 2) for k in ("rss_mib", "private_mib", "anon_mib", "fds", "threads")}
    print(f"  growth from minute {first['minute']:g} to {last['minute']:g}: RSS {growth['rss_mib']:+.1f} MiB,"
          f" private {growth['private_mib']:+.1f} MiB, anonymous {growth['anon_mib']:+.1f} MiB"
          + (f" ({1024 * growth['anon_mib'] / span * 60:+.0f} KiB an hour)" if span > 0 else "")
          + f", descriptors {growth['fds']:+d}, threads {growth['threads']:+d}")
    return {"from_minute": first["minute"], "to_minute": last["minute"], **growth}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--cut-every", type=float, default=10.0)
    args = parser.parse_args()
    h = wb.Harness(args.work, args.player, with_desktop=True)
    folder = os.path.join(h.work, "soak")
    run = wb.Run(h, "player", "soak", ["--cut-after", f"{args.cut_every:g}"], folder)
    samples = []
    try:
        h.start()
        print(f"# {wb.MOUNT}: the clock tone in 64 kbps MP3 through the weather proxy, every connection cut"
              f" {args.cut_every:g} s after it opens; {args.minutes:g} minutes", flush=True)
        print(f"  load average {' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
        run.setup()
        run.start_player()
        first = run.capture.first_sound(run.moments["start"], 30)
        if first is not None:
            run.mark("first_audio", first)
        print(line([name for name, _ in COLUMNS]), flush=True)
        minute = 0
        while minute <= args.minutes:
            # Minute 0 is five seconds in, once the first stream plays.
            run.wait(run.moments["start"] + (60 * minute if minute else 5))
            if run.proc.poll() is not None:
                print(f"  the player ended with status {run.proc.returncode}", flush=True)
                break
            s = {"minute": minute, **read_sample(run.proc.pid),
                 "connections": wb.connections(run.proxy_dir)[0]}
            samples.append(s)
            print(sample_line(s), flush=True)
            minute += 1
        run.mark("end")
    finally:
        if hasattr(run, "capture"):
            run.teardown()
        h.stop()
    if not hasattr(run, "info") or not samples or "start" not in run.info["events"]:
        print("  no samples")
        return 1
    run.info["samples"] = samples
    run.info["growth"] = summary(samples, args.minutes)
    started = time.monotonic()
    info = wb.analyse_run(folder, run.info, run.capture.samples)
    f = info["figures"]
    print(f"# heard (the clock analysis of the capture, {time.monotonic() - started:.0f} s to compute)")
    if f.get("note"):
        print(f"  {f['note']}")
    rejoins = f"{f['connections'] - 1} rejoins" if f.get("connections") else "no connection"
    print(f"  connections {f.get('connections')} ({rejoins}), silence {wb.fmt(f.get('silence_s'), '.1f', ' s')},"
          f" dropouts {f.get('dropouts', 'n/a')} ({wb.fmt(f.get('dropouts_s'), '.1f', ' s')}),"
          f" repeated {wb.fmt(f.get('repeated_s'), '.1f', ' s')}, missing {wb.fmt(f.get('missing_s'), '.1f', ' s')}"
          f" of {wb.fmt(f.get('heard_s'), '.0f', ' s')} heard, jumps {f.get('jumps', 'n/a')},"
          f" ended: {f.get('ended', 'n/a')}")
    behind = f.get("behind_live_s")
    if behind:
        print(f"  behind live: {behind[0]:.1f} s at the start, {behind[1]:.1f} s at the end")
    print(f"  samples, figures and capture: {folder}/ (run.json, capture.wav)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
