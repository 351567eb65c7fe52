"""Two builds of the player side by side with Audacious, alternated, in one run.

For A/B comparisons of a change: each round measures build A, build B and Audacious
(Winamp Classic skin) in turn, idle visible and playing the music-like mount visible and
minimised, so that the machine's load meets all three alike; ratios are taken within a
round. Uses peers_bench.py's station, players and measurement.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import player_bench  # noqa: E402
import peers_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--player-b", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--hold", type=float, default=0.0,
                        help="seconds more in each state, after the measurement (to profile)")
    args = parser.parse_args()
    args.only = ""
    bench = player_bench.Bench(args)
    state_file = os.path.join(bench.work, "state.txt")

    def note(what, pid):
        with open(state_file, "a") as f:
            f.write(f"{time.time():.1f} {what} {pid}\n")

    def state(what, pid):
        note(what, pid)
        f = peers_bench.measure(pid, bench.pulse_pid, args.seconds)
        if args.hold:
            note(what + " hold", pid)
            time.sleep(args.hold)
        return f

    results = []
    try:
        bench.start()
        station, urls = peers_bench.start_station(bench, player_bench.TONE_HZ)
        audacious = None
        builds = (("A", args.player), ("B", args.player_b))
        for r in range(args.rounds):
            for label, exe in builds:
                args.player = exe  # read by the driver's constructor, which copies it
                p = player_bench.BenchPlayer(bench, label)
                p.start(urls[peers_bench.MUSIC])
                p.park()
                time.sleep(1.0)
                idle = state(f"{label} idle", p.proc.pid)
                p.light_up_on()
                bench.desktop.xdotool("click", 1)
                p.park()
                time.sleep(3.0)
                playing = state(f"{label} playing", p.proc.pid)
                p.minimise()
                time.sleep(1.0)
                minimised = state(f"{label} min", p.proc.pid)
                p.restore()
                p.kill()
                results.append((r, label, idle, playing, minimised))
            if not args.no_peer:
                if audacious is None:
                    audacious = peers_bench.Audacious(bench, "audacious")
                    audacious.prepare()
                audacious.start()
                idle = state("aud idle", audacious.proc.pid)
                audacious.stop()
                audacious.start(urls[peers_bench.MUSIC])
                time.sleep(2.0)
                playing = state("aud playing", audacious.proc.pid)
                audacious.stop()
                results.append((r, "Aud", idle, playing, None))
        bench.registry.stop(station, grace=5)
    finally:
        bench.registry.stop_all()
        bench.desktop.stop()
    print("| round | build | idle visible | playing visible | playing minimised |")
    print("|---|---|---|---|---|")
    for r, label, idle, playing, minimised in results:
        cells = [f"{f.cpu30:.3f} / {f.wake:.0f}" + (f" / {f.server:.0f}" if f is playing else "")
                 if f else "–" for f in (idle, playing, minimised)]
        print(f"| {r + 1} | {label} | " + " | ".join(cells) + " |")
    for r, label, idle, playing, minimised in results:
        if label == "Aud":
            continue
        aud = next((x for x in results if x[0] == r and x[1] == "Aud"), None)
        if aud:
            print(f"  round {r + 1} {label}: idle {idle.cpu30 / aud[2].cpu30:.2f} × Audacious, "
                  f"playing {playing.cpu30 / aud[3].cpu30:.2f} × Audacious")
        for what, f in (("idle", idle), ("playing", playing), ("min", minimised)):
            print(f"    {label} {what}: " + ", ".join(f"{n} {c:.3f}/{w:.0f}" for n, c, w in f.threads
                                                  if c >= 0.0005 or w >= 0.5))
    return 0


if __name__ == "__main__":
    sys.exit(main())
