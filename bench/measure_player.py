#!/usr/bin/python3
"""Runs one player against a stream and measures it from the outside, the same way for
every player: CPU seconds and peak RSS of its process (wait4), and the time from its
start to the first audible sample on a PulseAudio sink's monitor (parec).

    measure_player.py --name NAME --seconds S --sink-monitor t.monitor -- CMD ARGS...

Prints one line: NAME cpu_s=... peak_rss_mib=... first_audio_s=... played_s=...
The player is stopped (SIGTERM, then SIGKILL) S seconds after its first audio unless it
has ended by itself. Standard library only.
"""

import argparse
import os
import signal
import subprocess
import sys
import threading
import time

THRESHOLD = 300  # s16 units: well above a silent sink's zeros, below any music


def watch_monitor(proc, first, started):
    """Records in first[0] the monotonic time of the first non-silent block."""
    started.set()
    while True:
        block = proc.stdout.read(1764)  # 10 ms of s16le stereo at 44.1 kHz
        if not block:
            return
        if first[0] is None:
            mv = memoryview(block).cast("h", [len(block) // 2]) if len(block) % 2 == 0 else None
            if mv is not None and max(max(mv), -min(mv)) > THRESHOLD:
                first[0] = time.monotonic()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--sink-monitor", default="t.monitor")
    parser.add_argument("cmd", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    cmd = args.cmd[1:] if args.cmd and args.cmd[0] == "--" else args.cmd

    parec = subprocess.Popen(
        ["parec", "-d", args.sink_monitor, "--format=s16le", "--rate=44100", "--channels=2",
         "--latency-msec=10", "--raw"],
        stdout=subprocess.PIPE)
    first = [None]
    started = threading.Event()
    threading.Thread(target=watch_monitor, args=(parec, first, started), daemon=True).start()
    started.wait()
    time.sleep(2.0)  # an idle sink starts delivering after about 1.5 s
    first[0] = None

    t0 = time.monotonic()
    player = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = t0 + 60 + args.seconds
    status = None
    while status is None:
        pid, st, usage = os.wait4(player.pid, os.WNOHANG)
        if pid:
            status = (st, usage)
            break
        now = time.monotonic()
        if (first[0] is not None and now > first[0] + args.seconds) or now > deadline:
            player.send_signal(signal.SIGTERM)
            for _ in range(50):
                pid, st, usage = os.wait4(player.pid, os.WNOHANG)
                if pid:
                    status = (st, usage)
                    break
                time.sleep(0.1)
            if status is None:
                player.kill()
                _, st, usage = os.wait4(player.pid, 0)
                status = (st, usage)
            break
        time.sleep(0.02)
    end = time.monotonic()
    parec.terminate()
    parec.wait()
    usage = status[1]
    cpu = usage.ru_utime + usage.ru_stime
    first_audio = (first[0] - t0) if first[0] else float("nan")
    played = (end - first[0]) if first[0] else 0.0
    print(f"{args.name} cpu_s={cpu:.3f} peak_rss_mib={usage.ru_maxrss / 1024:.1f} "
          f"first_audio_s={first_audio:.3f} played_s={played:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
