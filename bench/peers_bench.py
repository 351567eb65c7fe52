"""The player beside the skinned players people would pick instead, and mpg123 and mpv.

Run by player_bench.py (`--only peers`, or as part of round 1), on its desktop, sound
server and capture. A second Icecast fixture serves two mounts: a steady sine on an FFT
bin's centre (`/steady.mp3`) and a music-like signal whose spectrum changes all the time
(`/music.mp3`, the demo station's), so that skipping frames that did not change is not
all that is measured. Each player plays each mount in turn, at nice 0, through the same
PulseAudio null sink:

- player: kestrova-player, ON clicked;
- audacious: Audacious with its Winamp Classic interface (GTK) and the main window's
  analyser; started once with a fresh $HOME, then its plugin registry switched from the
  GTK interface to the skins;
- qmmp: qmmp's skinned interface with its analyser, output set to PulseAudio;
- mpg123 and mpv: no window; their playing figure stands for both states.

States, each --peer-seconds long: playing visible, playing minimised (xdotool), and
before the first stream idle visible and idle minimised (the window up, nothing played).
CPU from /proc/PID/task/*/schedstat (nanoseconds on the CPU; the 10 ms ticks of stat are
too coarse for idle), scaled to 30 s; wake-ups are voluntary context switches a second of
all the process's threads, and of the sound server while it plays. The player's threads
are also shown one by one (playing visible on the music mount). Whether a skinned
player's analyser moves is checked by looking at it every 0.3 s until it changes (its
screenshots stay in the work folder).
"""

import json
import os
import shutil
import subprocess
import sys
import time

from procs import wait_until
from procs import voluntary_switches as wakeups

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(os.path.dirname(HERE), "tests", "fixtures", "icecast_fixture.py")
STEADY = "/steady.mp3"
MUSIC = "/music.mp3"
# Where a Winamp skin's main window shows its analyser (x, y, width, height).
WINAMP_VIS = (24, 43, 76, 16)

# The goals, as ratios within one run on the music mount (never enforced).
GOAL_PLAYING_TO_AUDACIOUS = 0.6
GOAL_PLAYING_TO_MPG123 = 1.6
GOAL_WAKE_PLAYING = 110
GOAL_WAKE_IDLE = 40
GOAL_MIN_TO_MPG123 = 1.0


def tasks(pid):
    """{tid: (name, CPU nanoseconds, voluntary switches)} of the process's threads now."""
    found = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
            switches = 0
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches = int(line.split()[1])
        except OSError:
            continue  # ended meanwhile
        found[tid] = (name, ns, switches)
    return found


class Figures:
    """One state of one player: CPU-s per 30 s, own and sound-server wake-ups a second,
    and per thread (name, CPU-s per 30 s, wake-ups a second)."""

    def __init__(self, cpu30, wake, server, threads):
        self.cpu30, self.wake, self.server, self.threads = cpu30, wake, server, threads


def measure(pid, server_pid, seconds):
    before, s0 = tasks(pid), wakeups(server_pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    after, s1 = tasks(pid), wakeups(server_pid)
    elapsed = time.monotonic() - t0
    threads = []
    total_ns = total_sw = 0
    for tid, (name, ns, sw) in after.items():
        _, ns0, sw0 = before.get(tid, (name, 0, 0))
        total_ns += ns - ns0
        total_sw += sw - sw0
        threads.append((name, (ns - ns0) / 1e9 * 30 / elapsed, (sw - sw0) / elapsed))
    threads.sort(key=lambda t: -t[1])
    return Figures(total_ns / 1e9 * 30 / elapsed, total_sw / elapsed, (s1 - s0) / elapsed, threads)


class Windowed:
    """A skinned player started as a user starts it, with a $HOME of its own."""

    def __init__(self, bench, name):
        self.bench = bench
        self.name = name
        self.home = os.path.join(bench.work, "peers", name)
        self.proc = None
        self.window = None
        self.runs = 0

    def env(self):
        return dict(self.bench.desktop.env, HOME=self.home, PULSE_SERVER=self.bench.pulse_server,
                    XDG_CONFIG_HOME=os.path.join(self.home, ".config"))

    def spawn(self, args):
        self.runs += 1
        self.proc = self.bench.registry.start(args, f"{self.name}-{self.runs}", env=self.env(), cwd=self.home, nice=0)
        self.window = wait_until(self.find_window, 60, interval=0.2, what=f"{self.name}'s window")
        time.sleep(2.0)  # drawn and settled
        return self

    def find_window(self):
        out = self.bench.desktop.xdotool("search", "--all", "--onlyvisible", "--pid", self.proc.pid, check=False)
        wids = [int(w) for w in out.split()]
        # The main window: the largest one the program shows.
        best = None
        for wid in wids:
            g = self.bench.desktop.geometry(wid)
            if g and (best is None or g[2] * g[3] > best[1]):
                best = (wid, g[2] * g[3])
        return best and best[0]

    def stop(self):
        if self.proc is not None:
            self.bench.registry.stop(self.proc, grace=2)
            self.proc = None

    def minimise(self):
        self.bench.desktop.xdotool("windowminimize", "--sync", self.window, check=False)
        wait_until(lambda: not self.bench.desktop.is_viewable(self.window), 10, interval=0.1)
        time.sleep(1.0)

    def restore(self):
        self.bench.desktop.xdotool("windowactivate", "--sync", self.window, check=False)
        if not wait_until(lambda: self.bench.desktop.is_viewable(self.window), 5, interval=0.1):
            self.bench.desktop.xdotool("windowmap", "--sync", self.window, check=False)
        time.sleep(1.0)

    def vis_moves(self, shot):
        """Looks at the analyser 0.3 s apart, up to ten times, differ; the window saved."""
        g = self.bench.desktop.geometry(self.window)
        x, y, w, h = WINAMP_VIS
        first = self.bench.desktop.grab(g[0] + x, g[1] + y, w, h).key()
        moved = False
        for _ in range(10):
            time.sleep(0.3)
            if self.bench.desktop.grab(g[0] + x, g[1] + y, w, h).key() != first:
                moved = True
                break
        self.bench.desktop.grab(g[0], g[1], g[2], g[3]).save_png(
            os.path.join(self.bench.work, "peers", shot), 2)
        return moved


class Audacious(Windowed):
    def prepare(self):
        os.makedirs(self.home, exist_ok=True)
        # A first run writes the plugin registry; the interface is then switched there.
        self.spawn(["audacious", "-G"])
        self.stop()
        path = os.path.join(self.home, ".config", "audacious", "plugin-registry")
        lines = open(path).read().split("\n")
        current = None
        for i, line in enumerate(lines):
            if line.startswith("iface "):
                current = os.path.basename(line.split(" ", 1)[1])
            elif line.startswith("enabled ") and current in ("gtkui.so", "skins.so"):
                lines[i] = "enabled " + ("1" if current == "skins.so" else "0")
        with open(path, "w") as f:
            f.write("\n".join(lines))

    def start(self, url=None):
        return self.spawn(["audacious", "-G"] + ([url] if url else []))


class Qmmp(Windowed):
    def prepare(self):
        os.makedirs(self.home, exist_ok=True)
        self.spawn(["qmmp"])
        self.stop()
        path = os.path.join(self.home, ".qmmp", "qmmprc")
        with open(path, "a") as f:
            f.write("\n[Output]\ncurrent_plugin=pulse\n")

    def start(self, url=None):
        return self.spawn(["qmmp"] + ([url] if url else []))


def start_station(bench, tone_hz):
    folder = os.path.join(bench.work, "peers-icecast")
    proc = bench.registry.start(
        [sys.executable, FIXTURE, "run", "--dir", folder, "--mount", f"{STEADY}:mp3:{tone_hz:.6f}",
         "--music", MUSIC], "peers-icecast", nice=None, stdin=subprocess.PIPE)
    ready = os.path.join(folder, "ready.json")
    wait_until(lambda: os.path.exists(ready) or proc.poll() is not None, 60, what="the peers' station")
    if proc.poll() is not None:
        raise RuntimeError("the peers' Icecast fixture failed (see logs/peers-icecast.log)")
    with open(ready) as f:
        mounts = json.load(f)["mounts"]
    return proc, {m: mounts[m]["url"] for m in (STEADY, MUSIC)}


def run_peers(bench, player_class, tone_hz, audible_rms):
    """Runs every player through every state; prints the tables and returns the figures.
    player_class drives kestrova-player on the bench's desktop."""

    def heard(bench, after):
        return bench.capture.first(after, lambda v: v > audible_rms, 1, 60)

    seconds = bench.args.peer_seconds
    station, urls = start_station(bench, tone_hz)
    results = {}  # (name, state, mount) -> Figures
    notes = []
    server = bench.pulse_pid
    try:
        # --- the player
        p = player_class(bench, "peers")
        p.start(urls[MUSIC])
        p.park()
        time.sleep(1.0)
        results[("player", "idle", None)] = measure(p.proc.pid, server, seconds)
        p.minimise()
        time.sleep(1.0)
        results[("player", "idle min", None)] = measure(p.proc.pid, server, seconds)
        p.restore()
        p.kill()
        for mount in (STEADY, MUSIC):
            p.start(urls[mount])
            p.light_up_on()
            clicked = time.monotonic()
            bench.desktop.xdotool("click", 1)
            if heard(bench, clicked) is None:
                notes.append(f"player: no audio on {mount}")
            p.park()
            time.sleep(2.0)
            results[("player", "playing", mount)] = measure(p.proc.pid, server, seconds)
            p.minimise()
            time.sleep(1.0)
            results[("player", "playing min", mount)] = measure(p.proc.pid, server, seconds)
            p.restore()
            p.kill()

        # --- the skinned players
        for peer in (Audacious(bench, "audacious"), Qmmp(bench, "qmmp")):
            try:
                peer.prepare()
                peer.start()
                results[(peer.name, "idle", None)] = measure(peer.proc.pid, server, seconds)
                peer.minimise()
                results[(peer.name, "idle min", None)] = measure(peer.proc.pid, server, seconds)
                peer.stop()
                for mount in (STEADY, MUSIC):
                    asked = time.monotonic()
                    peer.start(urls[mount])
                    if heard(bench, asked) is None:
                        notes.append(f"{peer.name}: no audio on {mount}")
                    time.sleep(1.0)
                    if mount == MUSIC:
                        moves = peer.vis_moves(f"{peer.name}-playing.png")
                        notes.append(f"{peer.name}: its analyser {'moves' if moves else 'DOES NOT MOVE'} "
                                     f"(screenshot peers/{peer.name}-playing.png)")
                    results[(peer.name, "playing", mount)] = measure(peer.proc.pid, server, seconds)
                    peer.minimise()
                    results[(peer.name, "playing min", mount)] = measure(peer.proc.pid, server, seconds)
                    peer.stop()
            except Exception as e:  # a peer that cannot run leaves its row empty
                notes.append(f"{peer.name}: {e}")
                peer.stop()

        # --- players without a window
        for name, args in (("mpg123", ["mpg123", "-q", "-o", "pulse"]),
                           ("mpv", ["mpv", "--no-video", "--really-quiet", "--ao=pulse"])):
            for mount in (STEADY, MUSIC):
                asked = time.monotonic()
                proc = bench.registry.start(args + [urls[mount]], f"peers-{name}", nice=0,
                                            env=dict(os.environ, PULSE_SERVER=bench.pulse_server))
                if heard(bench, asked) is None:
                    notes.append(f"{name}: no audio on {mount}")
                time.sleep(1.0)
                results[(name, "playing", mount)] = measure(proc.pid, server, seconds)
                bench.registry.stop(proc, grace=2)
    finally:
        bench.registry.stop(station, grace=5)
    print_peers(results, notes, seconds)
    return results


def cell(f, server=False):
    if f is None:
        return "–"
    return f"{f.cpu30:.3f} / {f.wake:.0f}" + (f" / {f.server:.0f}" if server else "")


def print_peers(results, notes, seconds):
    print(f"# side by side, {seconds:g} s per state; CPU-s per 30 s / own wake-ups a second "
          f"(playing: / sound server wake-ups a second)", flush=True)
    names = ["player", "audacious", "qmmp", "mpg123", "mpv"]
    print("| | mount | playing visible | playing minimised | idle visible | idle minimised |")
    print("|---|---|---|---|---|---|")
    for name in names:
        for mount in (STEADY, MUSIC):
            playing = results.get((name, "playing", mount))
            minimised = results.get((name, "playing min", mount), playing if name.startswith("mp") else None)
            idle = results.get((name, "idle", None)) if mount == STEADY else None
            idle_min = results.get((name, "idle min", None)) if mount == STEADY else None
            print(f"| {name} | {mount} | {cell(playing, True)} | {cell(minimised, True)} | "
                  f"{cell(idle) if mount == STEADY else ''} | {cell(idle_min) if mount == STEADY else ''} |")
    for note in notes:
        print(f"  note: {note}")

    def ratio(a, b):
        return a / b if a is not None and b else None

    def cpu(name, state, mount=MUSIC):
        f = results.get((name, state, mount))
        return f.cpu30 if f else None

    def wake(name, state, mount=MUSIC):
        f = results.get((name, state, mount))
        return f.wake if f else None

    goals = [
        ("playing visible, to Audacious's", ratio(cpu("player", "playing"), cpu("audacious", "playing")),
         GOAL_PLAYING_TO_AUDACIOUS, "×"),
        ("playing visible, to mpg123's", ratio(cpu("player", "playing"), cpu("mpg123", "playing")),
         GOAL_PLAYING_TO_MPG123, "×"),
        ("own wake-ups playing visible", wake("player", "playing"), GOAL_WAKE_PLAYING, "/s"),
        ("idle visible CPU, to Audacious's", ratio(cpu("player", "idle", None), cpu("audacious", "idle", None)),
         1.0, "×"),
        ("own wake-ups idle visible", wake("player", "idle", None), GOAL_WAKE_IDLE, "/s"),
        ("own wake-ups idle minimised", wake("player", "idle min", None), 0, "/s"),
        ("playing minimised, to mpg123's", ratio(cpu("player", "playing min"), cpu("mpg123", "playing")),
         GOAL_MIN_TO_MPG123, "×"),
    ]
    print("# goals (music mount unless said)")
    for what, value, goal, unit in goals:
        shown = "–" if value is None else (f"{value:.2f}" if unit == "×" else f"{value:.1f}")
        verdict = "" if value is None else ("met" if value <= goal + (0.5 if unit == "/s" and goal == 0 else 0)
                                            else "MISSED")
        print(f"  {what}: {shown}{unit} (goal ≤ {goal:g}{unit}) {verdict}")
    for state, mount in (("playing", MUSIC), ("playing", STEADY), ("idle", None)):
        f = results.get(("player", state, mount))
        if f:
            print(f"# the player's threads, {state} visible{', ' + mount if mount else ''}: "
                  f"CPU-s per 30 s / wake-ups a second")
            for name, c, w in f.threads:
                if c >= 0.0005 or w >= 0.5:
                    print(f"  {name:16s} {c:.3f} / {w:.1f}")
