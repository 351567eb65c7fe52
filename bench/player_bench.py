#!/usr/bin/python3
"""The whole player beside mpg123 and mpv, measured the way a listener meets them.

    player_bench.py --player PATH --work DIR [--seconds 30] [--idle-seconds 20]
                    [--wake-seconds 10] [--only NAME,...] [--no-load]
                    [--open-bench PATH] [--open-runs 5]

Run by run_player_bench.sh as an ordinary user. It starts, each by PID:
- a private PulseAudio with one null sink and a capture of the sink's monitor (parec),
- Icecast on 127.0.0.1 with one MP3 mount of a pure sine (tests/fixtures),
- Xvfb + openbox + tint2 (the end-to-end harness's desktop),
and then, in each round, every player on that mount, one after the other:
- "player": kestrova-player at nice 0 (it lowers all but its engine threads itself),
  clicked like a person would: hover until ON lights up, press and release;
- mpg123 -R and mpv --idle with an IPC socket, each at nice 19 and at nice 0.
Round 1 runs on the machine as it is; round 2 with `stress-ng --cpu 3` busy at nice 0.
Before its ON click in round 1 the player's idle cost (banner and idle animation) is
taken too, with the window visible and minimised; the player also plays a while
minimised in both rounds. Wake-ups are voluntary context switches of all of a process's
threads (/proc/PID/task/*/status), of the player and of the sound server.
Round 1 ends with open to ready per format on a second Icecast with one mount per
format: engine_open_bench's figure (--open-bench) beside mpv's start to first audio.

Audio times come from the capture's own clock: the monitor delivers every sample the
sink plays, silence included, so block k of the capture was heard at base + k * 1 ms,
where base is the earliest (read time - frames read / rate) around the moment in
question. A harness that is itself slowed down therefore reads late but measures right.
Clicks and commands are stamped when xdotool, the socket or the pipe has taken them.
Standard library only; reuses tests/e2e's desktop, process registry and player driver.
"""

import argparse
import array
import json
import math
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import desktop as desktop_mod  # noqa: E402
import peers_bench  # noqa: E402
import player as player_mod  # noqa: E402
from procs import Registry, start_time, wait_until  # noqa: E402
from procs import voluntary_switches as wakeups  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    try:
        import audioop  # C speed for the 1000 RMS values a second; gone after Python 3.12
    except ImportError:
        audioop = None

FIXTURE = os.path.join(ROOT, "tests", "fixtures", "icecast_fixture.py")
RATE = 44100
BLOCK_FRAMES = 44  # one RMS value per block of about 1 ms (one cycle of the tone)
BLOCK_S = BLOCK_FRAMES / RATE
BLOCK_BYTES = BLOCK_FRAMES * 4  # s16le stereo
TONE_BIN = 12  # the FFT bin of the tone: bar 5 of the analyser
TONE_HZ = TONE_BIN * RATE / 512  # 1033.6 Hz, the centre of the bin
TONE_BAR = TONE_BIN // 2 - 1
MOUNT = "/sine.mp3"
# lavfi's sine is 1/8 of full scale; ffmpeg's -ac 2 puts it on both sides at -3 dB.
TONE_RMS = 32768 / 8 / 2
AUDIBLE_RMS = TONE_RMS / 8  # the first block above this is the first audio
GAP_RATIO = 0.1  # a block at -20 dB of the tone's level is a hole in it
GAP_BLOCKS = 10  # 10 ms
STOP_BLOCKS = 50  # 50 ms of silence: stopped
# Every volume step below is -5.8 dB: the gauge from level 5 to 4 ((4/5)^3, the engine's
# curve), mpv's volume 80 (cubic as well), mpg123's VOLUME 51.2 (linear).
STEP_GAIN = 0.512
CLK_TCK = os.sysconf("SC_CLK_TCK")
# The goals printed beside the figures (never enforced).
CPU_GOAL_RATIO = 1.6  # playing, the analyser drawing, to mpg123's (and see peers_bench.py)
CPU_MIN_GOAL_RATIO = 1.0  # playing minimised, to mpg123's
LAG_GOAL_S = 0.15
FIRST_GOAL_S = 0.4  # click to first audio
IDLE_GOAL_PCT = 0.2
IDLE_MIN_GOAL_PCT = 0.05
WAKE_GOAL_PLAYING = 110  # the player's own wake-ups a second
WAKE_GOAL_PLAYING_MIN = 40
WAKE_GOAL_IDLE = 40  # the banner and the idle animation
WAKE_GOAL_IDLE_MIN = 0
OPEN_GOAL_S = 0.4  # open to ready, every format
FIRST_AUDIO_TIMEOUT_S = 90  # a nice 19 start among busy cores can take that long


def rms(block):
    if audioop is not None:
        return audioop.rms(block, 2)
    samples = memoryview(block).cast("h")
    return (sum(s * s for s in samples) / len(samples)) ** 0.5


# ---------------------------------------------------------------- processes
class BenchRegistry(Registry):
    """The e2e registry (PIDs recorded, ended by PID) with two differences that decide
    what is measured:
    - each process is put at an absolute nice value: the harness itself may run better
      than what it measures (nice -11, as a desktop's sound server does), and raising a
      nice value needs no privilege;
    - every process stays in the harness's session. With the kernel's autogroup a new
      session is a scheduling group of its own, and nice values only weigh threads of one
      group against each other: the load and the players must share one."""

    def start(self, args, name, nice=0, env=None, cwd=None, stdin=subprocess.DEVNULL, stdout=None, **kw):
        if nice is not None:
            args = ["nice", "-n", str(nice - os.nice(0)), *args]
        logs = os.path.join(self.work, "logs")
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, name + ".log"), "ab") as log:
            proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=stdin,
                                    stdout=stdout if stdout is not None else log, stderr=log, **kw)
        proc.harness_name = name
        self.procs.append(proc)
        with open(self.path, "a") as f:
            f.write(f"{proc.pid} {start_time(proc.pid)}\n")
        return proc


def cpu_seconds(pid):
    """User + system time of the whole process (every thread, also ended ones)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def memory_mib(pid):
    """(peak RSS, anonymous RSS) in MiB from /proc/PID/status."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "RssAnon"):
                values[key] = int(rest.split()[0]) / 1024
    return values.get("VmHWM", float("nan")), values.get("RssAnon", float("nan"))


def thread_nices(pid):
    """{nice: sorted thread names} of the process's threads now."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        nice = int(stat.rsplit(")", 1)[1].split()[16])
        found.setdefault(nice, []).append(name)
    return {nice: sorted(names) for nice, names in sorted(found.items())}


# ---------------------------------------------------------------- what is heard
class Capture:
    """The null sink's monitor: one RMS value per ~1 ms block, on the capture's clock."""

    def __init__(self, registry, monitor):
        self.proc = registry.start(
            ["parec", "-d", monitor, "--format=s16le", f"--rate={RATE}", "--channels=2",
             "--latency-msec=10", "--raw"],
            "parec", nice=None, stdout=subprocess.PIPE)
        self.levels = []
        self.reads = []  # (monotonic time of a read, frames received by then)
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        fd = self.proc.stdout.fileno()
        pending = b""
        frames = 0
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            now = time.monotonic()
            frames += len(data) // 4  # parec hands over whole frames
            pending += data
            whole = len(pending) // BLOCK_BYTES * BLOCK_BYTES
            new = [rms(pending[i : i + BLOCK_BYTES]) for i in range(0, whole, BLOCK_BYTES)]
            pending = pending[whole:]
            with self.lock:
                self.levels.extend(new)
                self.reads.append((now, frames))

    def base(self, around):
        """The monotonic time at which frame 0 was heard, judged from the reads within
        20 s of `around` (the earliest arrival of each is the least delayed)."""
        with self.lock:
            reads = [r for r in self.reads[-200000:] if abs(r[0] - around) < 20] or self.reads[-1:]
        return min(t - f / RATE for t, f in reads)

    def block_at(self, t):
        return max(0, int((t - self.base(t)) / BLOCK_S) + 1)

    def time_of(self, k, around):
        return self.base(around) + k * BLOCK_S

    def blocks(self, k0, k1):
        with self.lock:
            return self.levels[k0:k1]

    def wait_covered(self, t, timeout=30):
        """Waits until the capture holds what was heard up to time t."""
        wait_until(lambda: len(self.levels) > self.block_at(t), timeout, interval=0.01,
                   what="the capture to catch up")

    def first(self, after, test, run, timeout):
        """The time of the first block heard after `after` that starts `run` blocks all
        passing `test`, or None once `timeout` seconds have passed without one."""
        k = self.block_at(after)
        deadline = time.monotonic() + timeout
        while True:
            levels = self.blocks(k, k + 100000)
            for i in range(len(levels) - run + 1):
                if all(test(v) for v in levels[i : i + run]):
                    return self.time_of(k + i, after)
            k += max(0, len(levels) - run + 1)
            if time.monotonic() > deadline:
                return None
            time.sleep(0.01)

    def level(self, t0, t1):
        """The tone's level between t0 and t1, gaps left out; 0 when none sounded."""
        self.wait_covered(t1)
        values = [v for v in self.blocks(self.block_at(t0), self.block_at(t1)) if v > AUDIBLE_RMS]
        return statistics.median(values) if values else 0.0

    def gaps(self, t0, t1):
        """(count, longest in ms) of the runs of >= 10 ms far below the tone's level."""
        self.wait_covered(t1)
        values = self.blocks(self.block_at(t0), self.block_at(t1))
        sounding = [v for v in values if v > AUDIBLE_RMS]
        floor = (statistics.median(sounding) if sounding else TONE_RMS) * GAP_RATIO
        count, longest, run = 0, 0, 0
        for v in values + [float("inf")]:
            if v < floor:
                run += 1
                continue
            if run >= GAP_BLOCKS:
                count += 1
                longest = max(longest, run)
            run = 0
        return count, longest * BLOCK_S * 1000


# ---------------------------------------------------------------- the players
class Row:
    def __init__(self, name):
        self.name = name
        self.cpu30 = self.rss = self.anon = self.first = self.volume = self.stop = None
        self.step_db = None  # the volume step as heard
        self.gaps = None  # (count, longest ms)
        self.gaps_min = None  # of them, while minimised
        self.analyser = None  # share of looks with the tone's bar standing, %
        self.idle_pct = None
        self.threads = None  # {nice: thread names}, taken during the playback
        # Minimised, and wake-ups a second (the player's own, the sound server's while it
        # plays): playing visible / minimised, idle visible / minimised.
        self.cpu30_min = self.idle_min_pct = None
        self.wake = self.wake_min = self.idle_wake = self.idle_wake_min = None
        self.server_wake = self.server_wake_min = None
        self.note = ""


def own_switches(before, after):
    """The voluntary switches between two peers_bench.tasks() of one process, thread by
    thread: a thread that ended meanwhile takes its count with it, and a plain sum of the
    two would take its earlier switches off the figure (idle minimised read -0.5/s). Such a
    thread's switches in the window are not counted; a new one's all are."""
    return sum(sw - before.get(tid, ("", 0, 0))[2] for tid, (_, _, sw) in after.items())


class BenchPlayer(player_mod.Player):
    """The e2e player driver, its sound through SDL's PulseAudio driver instead of the
    disk file, and with patience for a loaded machine."""

    def __init__(self, bench, name):
        super().__init__(bench.desktop, bench.registry, bench.work, name, bench.args.player, None)
        self.pulse_server = bench.pulse_server

    def spawn(self, *args):
        self.runs += 1
        env = dict(self.desktop.env, PULSE_SERVER=self.pulse_server,
                   QT_QPA_PLATFORM="xcb")
        self.started_at = time.monotonic()
        self.proc = self.registry.start([self.exe, *args], f"{self.name}-{self.runs}", env=env,
                                        cwd=self.folder, nice=0)
        self.proc.stop_signal = signal.SIGKILL
        self.proc.grace = 0
        self.window = None

    def start(self, *args):
        self.spawn(*args)
        self.window = wait_until(self._find_window, 120, interval=0.1, what="the player's window")
        wait_until(self.drawn, 60, interval=0.05, what="the skin to be drawn")
        return self

    def light_up_on(self):
        """Moves the pointer over the bare skin, then onto ON, until ON shows lit."""
        self.touch_skin()
        wait_until(lambda: self.lit_pixels(player_mod.ON_BUTTON) < 10, 60, interval=0.02,
                   what="the ON button to look plain")
        self.hover(*player_mod.centre(player_mod.ON_BUTTON))
        wait_until(lambda: self.lit_pixels(player_mod.ON_BUTTON) >= 40, 60, interval=0.02,
                   what="the ON button to light up")

    def park(self):
        """Over the bare skin until the hover looks have gone, then onto the desktop."""
        self.touch_skin()
        wait_until(lambda: self.lit_pixels(player_mod.ON_BUTTON) < 10
                   and self.lit_pixels(player_mod.MENU_LABEL) < 10, 60, interval=0.02,
                   what="the hover looks to go")
        self.desktop.move_pointer(700, 300)

    def minimise(self):
        self.desktop.xdotool("windowminimize", "--sync", self.window)
        wait_until(lambda: not self.desktop.is_viewable(self.window), 10, interval=0.05,
                   what="the window to be minimised")

    def restore(self):
        self.desktop.xdotool("windowactivate", "--sync", self.window, check=False)
        if not wait_until(lambda: self.desktop.is_viewable(self.window), 5, interval=0.05):
            self.desktop.xdotool("windowmap", "--sync", self.window)
        wait_until(lambda: self.desktop.is_viewable(self.window), 10, interval=0.05,
                   what="the window to be restored")
        wait_until(self.drawn, 60, interval=0.05, what="the restored skin to be drawn")

    def tone_bar_stands(self):
        image = self.analyser()
        heights = []
        for i in range(12):
            h = 0
            while h < image.height and image.pixel(7 * i + 3, image.height - 1 - h) == player_mod.BAR_RGB:
                h += 1
            heights.append(h)
        return heights[TONE_BAR] >= 8


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.registry = BenchRegistry(self.work)
        self.desktop = desktop_mod.Desktop(self.registry, self.work)
        self.pulse_server = None
        self.pulse_pid = None
        self.capture = None
        self.url = None
        self.events = open(os.path.join(self.work, "events.txt"), "a")

    def mark(self, what, t):
        """Notes a moment for a look afterwards: the capture's levels are kept in
        levels.f32 (one float per block) and events.txt gives each moment's block."""
        self.events.write(f"{t:.4f} {self.capture.block_at(t)} {what}\n")
        self.events.flush()
        return t

    def save_levels(self):
        if self.capture is not None:
            with open(os.path.join(self.work, "levels.f32"), "wb") as f:
                array.array("f", self.capture.blocks(0, None)).tofile(f)

    # --- set-up
    def start(self):
        self.start_pulse()
        self.start_station()
        self.capture = Capture(self.registry, "t.monitor")
        self.desktop.start()
        time.sleep(2.0)  # an idle sink's monitor starts delivering after about 1.5 s
        wait_until(lambda: len(self.capture.reads) > 50, 20, what="the capture to run")

    def start_pulse(self):
        folder = os.path.join(self.work, "pulse")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        socket_path = os.path.join(folder, "native")
        env = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder)
        # The harness's nice: a desktop's sound server runs better than its clients.
        self.pulse_pid = self.registry.start(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit", "--log-target=stderr",
             "-L", f"module-null-sink sink_name=t rate={RATE} format=s16le channels=2",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
            "pulseaudio", nice=None, env=env).pid
        wait_until(lambda: os.path.exists(socket_path), 20, what="PulseAudio's socket")
        self.pulse_server = "unix:" + socket_path
        os.environ["PULSE_SERVER"] = self.pulse_server

    def start_station(self):
        folder = os.path.join(self.work, "icecast")
        proc = self.registry.start(
            [sys.executable, FIXTURE, "run", "--dir", folder, "--mount", f"{MOUNT}:mp3:{TONE_HZ:.6f}"],
            "icecast", nice=None, stdin=subprocess.PIPE)
        ready = os.path.join(folder, "ready.json")
        wait_until(lambda: os.path.exists(ready) or proc.poll() is not None, 60, what="the station")
        if proc.poll() is not None:
            raise RuntimeError("the Icecast fixture failed (see logs/icecast.log)")
        with open(ready) as f:
            self.url = json.load(f)["mounts"][MOUNT]["url"]

    # --- common parts of a run
    def first_audio(self, after):
        return self.capture.first(after, lambda v: v > AUDIBLE_RMS, 1, FIRST_AUDIO_TIMEOUT_S)

    def window(self, pid, seconds, look=None):
        """Watches `pid` for `seconds`: CPU seconds a second over all of it, wake-ups a
        second of it and of the sound server over the first --wake-seconds of it; calls
        look() twice a second. Returns (t0, elapsed, cpu_per_s, wake, server_wake,
        looks, shown)."""
        wake_s = min(self.args.wake_seconds, seconds)
        cpu0 = cpu_seconds(pid)
        w0, s0 = peers_bench.tasks(pid), wakeups(self.pulse_pid)
        t0 = time.monotonic()
        t1 = t0 + seconds
        tw = t0 + wake_s
        wake = server_wake = None
        looks = shown = 0
        while True:
            now = time.monotonic()
            if wake is None and now >= tw:
                wake = own_switches(w0, peers_bench.tasks(pid)) / (now - t0)
                server_wake = (wakeups(self.pulse_pid) - s0) / (now - t0)
            if now >= t1:
                break
            if look is not None:
                looks += 1
                shown += bool(look())
            time.sleep(max(0.0, min(0.5, (tw if wake is None else t1) - time.monotonic())))
        elapsed = time.monotonic() - t0
        return t0, elapsed, (cpu_seconds(pid) - cpu0) / elapsed, wake, server_wake, looks, shown

    def playback(self, row, pid, first, look=None):
        """SECONDS of steady playback from one second after the first audio: CPU,
        wake-ups, gaps and, for the player, how often the analyser shows the tone's bar."""
        t0 = max(time.monotonic(), first + 1.0)
        while time.monotonic() < t0:
            time.sleep(0.01)
        row.threads = thread_nices(pid)
        t0, elapsed, cpu, row.wake, row.server_wake, looks, shown = self.window(pid, self.args.seconds, look)
        row.cpu30 = cpu * 30
        row.gaps = self.capture.gaps(t0, t0 + elapsed)
        if looks:
            row.analyser = 100 * shown / looks

    def playback_minimised(self, row, player):
        """SECONDS more of playback with the window minimised: CPU, wake-ups, and the gaps
        (added to those of the visible playback, and kept apart)."""
        player.minimise()
        time.sleep(1.0)
        t0, elapsed, cpu, row.wake_min, row.server_wake_min, _, _ = self.window(player.proc.pid, self.args.seconds)
        row.cpu30_min = cpu * 30
        count, longest = row.gaps_min = self.capture.gaps(t0, t0 + elapsed)
        if row.gaps is not None:
            row.gaps = (row.gaps[0] + count, max(row.gaps[1], longest))
        player.restore()

    def volume_lag(self, row, pressed, timeout=10):
        """Seconds from `pressed` until the level has gone half of its step (in dB) and
        stays there or lower, but not under the new level, for 20 ms. The step heard goes
        to row.step_db."""
        before = self.capture.level(pressed - 1.0, pressed)
        target = before * STEP_GAIN
        half = (before * target) ** 0.5
        t = self.capture.first(pressed, lambda v: 0.7 * target <= v <= half, 20, timeout)
        if t is None or not before:
            return None
        row.step_db = 20 * math.log10(max(self.capture.level(t + 0.2, t + 0.7), 1e-9) / before)
        return t - pressed

    def silence_lag(self, pressed, timeout=10):
        """Seconds from `pressed` to the start of the first 50 ms of silence (longer than
        most gaps, so that a loaded player's gap is seldom taken for its stop)."""
        before = self.capture.level(pressed - 1.0, pressed)
        t = self.capture.first(pressed, lambda v: v < before * GAP_RATIO, STOP_BLOCKS, timeout)
        return None if t is None or not before else t - pressed

    # --- the player
    def run_player(self, idle):
        row = Row("player")
        p = BenchPlayer(self, "player-load" if not idle else "player")
        try:
            p.start(self.url)
            pid = p.proc.pid
            self.desktop.move_pointer(700, 300)
            if idle and self.args.idle_seconds > 0:
                time.sleep(2.0)
                _, _, cpu, row.idle_wake, _, _, _ = self.window(pid, self.args.idle_seconds)
                row.idle_pct = 100 * cpu
                p.minimise()
                time.sleep(2.0)
                _, _, cpu, row.idle_wake_min, _, _, _ = self.window(pid, self.args.idle_seconds)
                row.idle_min_pct = 100 * cpu
                p.restore()
                self.desktop.move_pointer(700, 300)
                time.sleep(1.0)
            p.light_up_on()
            self.desktop.xdotool("mousedown", 1)
            self.desktop.xdotool("mouseup", 1)
            clicked = self.mark("player: ON clicked", time.monotonic())
            first = self.first_audio(clicked)
            if first is None:
                row.note = "no audio after ON"
                return row
            row.first = first - clicked
            p.park()
            self.playback(row, pid, first, look=p.tone_bar_stands)
            self.playback_minimised(row, p)

            gx, gy, gw, gh = player_mod.GAUGE
            p.hover(gx + gw // 2, gy + gh // 2)
            time.sleep(0.6)
            self.desktop.xdotool("mousedown", 3)  # a right press: level 5 -> 4
            pressed = self.mark("player: volume pressed", time.monotonic())
            self.desktop.xdotool("mouseup", 3)
            row.volume = self.volume_lag(row, pressed)

            p.light_up_on()
            time.sleep(0.6)
            row.rss, row.anon = memory_mib(pid)
            self.desktop.xdotool("mousedown", 1)
            self.desktop.xdotool("mouseup", 1)
            clicked = self.mark("player: ON clicked to stop", time.monotonic())
            row.stop = self.silence_lag(clicked)
        except AssertionError as e:
            row.note = str(e)
        finally:
            p.kill()
            self.desktop.move_pointer(700, 300)
        return row

    # --- the references
    def run_reference(self, kind, nice):
        row = Row(f"{kind} nice {nice}")
        env = dict(os.environ, PULSE_SERVER=self.pulse_server)
        conn = None
        sock = os.path.join(self.work, f"mpv-{nice}.sock")
        started = self.mark(f"{row.name}: started", time.monotonic())
        if kind == "mpv":
            proc = self.registry.start(
                ["mpv", "--no-video", "--no-terminal", "--ao=pulse", "--idle=yes",
                 f"--input-ipc-server={sock}", self.url], f"mpv-{nice}", nice=nice, env=env)
        else:
            proc = self.registry.start(["mpg123", "-R", "-o", "pulse"], f"mpg123-{nice}", nice=nice,
                                       env=env, stdin=subprocess.PIPE)
            proc.stdin.write(f"SILENCE\nLOAD {self.url}\n".encode())
            proc.stdin.flush()

        def command(mpv_cmd, mpg123_cmd):
            nonlocal conn
            if kind == "mpv":
                if conn is None:
                    conn = socket.socket(socket.AF_UNIX)
                    conn.connect(sock)
                conn.sendall((json.dumps({"command": mpv_cmd}) + "\n").encode())
            else:
                proc.stdin.write((mpg123_cmd + "\n").encode())
                proc.stdin.flush()
            return time.monotonic()

        try:
            first = self.first_audio(started)
            if first is None:
                row.note = "no audio"
                return row
            row.first = first - started
            if kind == "mpv":
                wait_until(lambda: os.path.exists(sock), 10, what="mpv's socket")
            self.playback(row, proc.pid, first)
            # Nothing to minimise: its playing figures stand for both.
            row.cpu30_min, row.wake_min, row.server_wake_min = row.cpu30, row.wake, row.server_wake
            time.sleep(0.6)
            # The same step as the player's gauge press: mpv's volume is cubic like the
            # engine's (80 % = -5.8 dB), mpg123's linear.
            pressed = self.mark(f"{row.name}: volume", command(["set_property", "volume", 80], "VOLUME 51.2"))
            row.volume = self.volume_lag(row, pressed)
            row.rss, row.anon = memory_mib(proc.pid)
            time.sleep(0.6)
            stopped = self.mark(f"{row.name}: stop", command(["stop"], "STOP"))
            row.stop = self.silence_lag(stopped)
        except (AssertionError, OSError) as e:
            row.note = str(e)
        finally:
            if conn is not None:
                conn.close()
            self.registry.stop(proc)
        return row

    # --- open to ready, per format
    def open_round(self):
        """On a second Icecast with one mount per format: engine_open_bench's open to
        ready (and the server's own part) and mpv's start to first audio, each mount
        --open-runs times. Its sources run only meanwhile, not to load the rounds."""
        print("# open to ready per format: a second Icecast with one mount per format", flush=True)
        print(f"  load average before: {open('/proc/loadavg').read().split()[:3]}", flush=True)
        folder = os.path.join(self.work, "icecast-formats")
        proc = self.registry.start([sys.executable, FIXTURE, "run", "--dir", folder, "--title-every", "5"],
                                   "icecast-formats", nice=None, stdin=subprocess.PIPE)
        ready = os.path.join(folder, "ready.json")
        results = {}  # format -> {engine, engine_max, server, mpv}
        try:
            wait_until(lambda: os.path.exists(ready) or proc.poll() is not None, 120, what="the format mounts")
            if proc.poll() is not None:
                print("  the Icecast fixture failed (see logs/icecast-formats.log)")
                return
            with open(ready) as f:
                mounts = [(m["format"], m["url"]) for m in json.load(f)["mounts"].values()]
            runs = self.args.open_runs
            if self.args.open_bench:
                bench = self.registry.start(
                    [self.args.open_bench, "--runs", str(runs), *[f"{f}={u}" for f, u in mounts]],
                    "engine_open_bench", nice=0, stdout=subprocess.PIPE)
                out, _ = bench.communicate(timeout=600)
                for line in out.decode().splitlines():
                    fields = line.split()
                    if len(fields) > 2 and fields[0] == "open":
                        values = dict(zip(fields[2::2], fields[3::2]))
                        server = float(values["server_median_s"])
                        results[fields[1]] = {"engine": float(values["median_s"]),
                                              "engine_max": float(values["max_s"]),
                                              "server": server if server >= 0 else None}
            env = dict(os.environ, PULSE_SERVER=self.pulse_server)
            for fmt_name, url in mounts:
                times = []
                for i in range(runs):
                    time.sleep(0.5)  # the sink falls silent between two
                    started = self.mark(f"mpv {fmt_name}: started", time.monotonic())
                    mpv = self.registry.start(["mpv", "--no-video", "--no-terminal", "--ao=pulse", url],
                                              f"mpv-{fmt_name}-{i}", nice=0, env=env)
                    first = self.capture.first(started, lambda v: v > AUDIBLE_RMS, 1, 20)
                    self.registry.stop(mpv)
                    if first is not None:
                        times.append(first - started)
                results.setdefault(fmt_name, {})["mpv"] = statistics.median(times) if times else None
        finally:
            self.registry.stop(proc, grace=5)
        print_open_table(results, bool(self.args.open_bench))

    # --- rounds
    def round(self, title, idle):
        print(f"# {title}", flush=True)
        print(f"  load average before: {open('/proc/loadavg').read().split()[:3]}", flush=True)
        rows = []
        only = set(self.args.only.split(",")) if self.args.only else None
        for kind, nice in [("player", 0), ("mpg123", 19), ("mpg123", 0), ("mpv", 19), ("mpv", 0)]:
            if only and kind not in only:
                continue
            row = self.run_player(idle) if kind == "player" else self.run_reference(kind, nice)
            rows.append(row)
            print("  " + done_line(row), flush=True)
        print_table(rows)
        print_goals(rows, idle)
        return rows

    def run(self):
        self.start()
        print(f"# {self.url}: a {TONE_HZ:.1f} Hz sine in 128 kbps MP3, {self.args.seconds:g} s of playback "
              f"each, heard on a PulseAudio null sink's monitor", flush=True)
        only = set(self.args.only.split(",")) if self.args.only else None
        if not only or only - {"peers", "open"}:
            self.round("round 1: the machine as it is", idle=True)
        if not only or "peers" in only:
            peers_bench.run_peers(self, BenchPlayer, TONE_HZ, AUDIBLE_RMS)
        if not only or "open" in only:
            self.open_round()
        if not self.args.no_load and (not only or only - {"peers", "open"}):
            stress = self.registry.start(["stress-ng", "--cpu", "3", "--quiet"], "stress-ng", nice=0)
            try:
                time.sleep(2.0)
                self.round("round 2: stress-ng --cpu 3 at nice 0", idle=False)
            finally:
                self.registry.stop(stress, grace=5)


# ---------------------------------------------------------------- printing
def fmt(value, pattern, unit=""):
    return "n/a" if value is None else format(value, pattern) + unit


def done_line(row):
    return f"{row.name}: done" + (f" ({row.note})" if row.note else "")


COLUMNS = [
    ("player", 16), ("CPU-s/30s", 10), ("peak RSS", 9), ("anon", 7), ("first audio", 12),
    ("volume", 15), ("stop", 8), ("gaps", 18), ("analyser", 9),
]


def print_table(rows):
    print("  " + " ".join(f"{name:>{w}}" if i else f"{name:<{w}}" for i, (name, w) in enumerate(COLUMNS)))
    for r in rows:
        gaps = "n/a" if r.gaps is None else (f"{r.gaps[0]}" + (f" ({r.gaps[1]:.0f} ms)" if r.gaps[0] else ""))
        if r.gaps and r.gaps_min and r.gaps[0]:
            gaps = f"{r.gaps_min[0]} min, " + gaps
        cells = [r.name, fmt(r.cpu30, ".2f"), fmt(r.rss, ".1f", " M"), fmt(r.anon, ".1f", " M"),
                 fmt(r.first, ".3f", " s"), fmt(r.volume, ".3f", " s") + (f" {r.step_db:+.1f}dB" if r.step_db is not None else ""), fmt(r.stop, ".3f", " s"), gaps,
                 fmt(r.analyser, ".0f", " %") if r.name == "player" else ""]
        print("  " + " ".join(f"{c:>{w}}" if i else f"{c:<{w}}" for i, (c, (_, w)) in enumerate(zip(cells, COLUMNS))))
    print("  volume: press or command until the step is heard half-way (in dB), and the step;"
          " stop: ON or stop until 50 ms of silence;\n  gaps: holes of >= 10 ms in the tone"
          " (the player: visible and minimised, and how many of them minimised), and the longest;"
          " analyser: share of looks (2 a second) showing the tone's bar")
    print()
    print("  " + " ".join(f"{name:>{w}}" if i else f"{name:<{w}}" for i, (name, w) in enumerate(WAKE_COLUMNS)))
    for r in rows:
        cells = [r.name, fmt(r.cpu30_min, ".2f"), fmt(r.wake, ".1f"), fmt(r.wake_min, ".1f"),
                 fmt(r.server_wake, ".1f"), fmt(r.server_wake_min, ".1f")]
        print("  " + " ".join(f"{c:>{w}}" if i else f"{c:<{w}}" for i, (c, (_, w)) in enumerate(zip(cells, WAKE_COLUMNS))))
    print("  wake-ups: voluntary context switches a second of all the process's threads (own) and of"
          " the sound server's (server)\n  while it plays, visible / minimised; mpg123 and mpv have no"
          " window: their playing figures stand in both")
    for r in rows:
        if r.idle_pct is not None:
            print(f"  {r.name} idle before its first stream: CPU {fmt(r.idle_pct, '.2f', ' %')} of a core"
                  f" visible, {fmt(r.idle_min_pct, '.3f', ' %')} minimised; wake-ups"
                  f" {fmt(r.idle_wake, '.1f', '/s')} visible, {fmt(r.idle_wake_min, '.1f', '/s')} minimised")


WAKE_COLUMNS = [
    ("player", 16), ("CPU-s/30s min", 14), ("own wake/s", 11), ("own min", 8),
    ("server wake/s", 14), ("server min", 11),
]


def print_goals(rows, idle):
    """The goals beside the player's figures, each compared where it can be."""
    by = {r.name: r for r in rows}
    p = by.get("player")
    if p is None:
        return
    refs = [by[n] for n in ("mpg123 nice 19", "mpg123 nice 0") if n in by]

    def verdict(ok):
        return "met" if ok else "NOT met"

    def at_most(value, goal, pattern, unit=""):
        return fmt(value, pattern, unit) + ("" if value is None else f" ({verdict(value <= goal)})")

    def beside_refs(value, attr, ratio, pattern):
        parts = []
        for r in refs:
            ref = getattr(r, attr)
            if value is not None and ref:
                parts.append(f"{value / ref:.2f} x {r.name} {ref:{pattern}} ({verdict(value <= ratio * ref)})")
        return ", ".join(parts) or "n/a"

    lines = []
    if p.first is not None:
        lines.append((f"click to first audio <= {FIRST_GOAL_S} s", "; ".join(
            ["player " + at_most(p.first, FIRST_GOAL_S, ".3f", " s")]
            + [", ".join(f"{r.name} {fmt(r.first, '.3f', ' s')}" for r in refs)] * bool(refs))))
    for what, value in (("volume", p.volume), ("stop", p.stop)):
        lines.append((f"{what} heard <= {LAG_GOAL_S} s", "player " + at_most(value, LAG_GOAL_S, ".3f", " s")))
    if p.gaps is not None:
        lines.append(("0 gaps" + ("" if idle else " under load"), f"player {p.gaps[0]} ({verdict(p.gaps[0] == 0)})"))
    if p.cpu30 is not None:
        lines.append((f"CPU playing <= {CPU_GOAL_RATIO} x mpg123", f"player {p.cpu30:.2f} CPU-s = "
                      + beside_refs(p.cpu30, "cpu30", CPU_GOAL_RATIO, ".2f")))
    if p.cpu30_min is not None:
        lines.append((f"CPU minimised <= {CPU_MIN_GOAL_RATIO} x mpg123", f"player {p.cpu30_min:.2f} CPU-s = "
                      + beside_refs(p.cpu30_min, "cpu30", CPU_MIN_GOAL_RATIO, ".2f")))
    for what, value in (("visible", p.server_wake), ("minimised", p.server_wake_min)):
        if value is not None:
            lines.append((f"server wake-ups, {what}", f"while the player plays {value:.1f}/s <= while mpg123 plays: "
                          + beside_refs(value, "server_wake", 1.0, ".1f")))
    lines.append((f"own wake-ups playing <= {WAKE_GOAL_PLAYING}/s", "player " + at_most(p.wake, WAKE_GOAL_PLAYING, ".1f", "/s")))
    lines.append((f"own wake-ups minimised <= {WAKE_GOAL_PLAYING_MIN}/s",
                  "player " + at_most(p.wake_min, WAKE_GOAL_PLAYING_MIN, ".1f", "/s")))
    if p.idle_pct is not None:
        lines.append((f"idle visible <= {IDLE_GOAL_PCT} % of a core", "player " + at_most(p.idle_pct, IDLE_GOAL_PCT, ".2f", " %")))
        lines.append((f"idle minimised <= {IDLE_MIN_GOAL_PCT} %", "player " + at_most(p.idle_min_pct, IDLE_MIN_GOAL_PCT, ".3f", " %")))
        lines.append((f"idle wake-ups visible <= {WAKE_GOAL_IDLE}/s",
                      "player " + at_most(p.idle_wake, WAKE_GOAL_IDLE, ".1f", "/s")))
        lines.append((f"idle wake-ups minimised <= {WAKE_GOAL_IDLE_MIN}/s",
                      "player " + at_most(p.idle_wake_min, WAKE_GOAL_IDLE_MIN, ".1f", "/s")))
    print("  goals, printed beside the figures (not enforced):")
    for goal, text in lines:
        print(f"    {goal:<34} {text}")
    if p.threads:
        print("  the player's threads while playing, by nice value:")
        for nice, names in p.threads.items():
            print(f"    {nice:3d}: " + ", ".join(names))


def print_open_table(results, engine_ran):
    print(f"  {'format':<8} {'engine open to ready':>21} {'max':>7} {'server part':>12} {'mpv first audio':>16}  goal <= {OPEN_GOAL_S} s")
    for name, r in results.items():
        engine = r.get("engine")
        print(f"  {name:<8} {fmt(engine, '.3f', ' s'):>21} {fmt(r.get('engine_max'), '.3f', ' s'):>7}"
              f" {fmt(r.get('server'), '.3f', ' s'):>12} {fmt(r.get('mpv'), '.3f', ' s'):>16}  "
              + ("" if engine is None else verdict_word(engine <= OPEN_GOAL_S)))
    if not engine_ran:
        print("  (no engine figures: pass --open-bench BUILD/bench/engine_open_bench)")
    print("  engine: BASS_StreamCreateURL until it returns (0.5 s buffered), median and max; server part: connect"
          " to the first 2 KiB\n  of the answer's body over a plain socket (Icecast answers and sends its burst"
          " as the source's next blocks come);\n  mpv: process start to first audio heard; medians of"
          " --open-runs each")


def verdict_word(ok):
    return "met" if ok else "NOT met"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    parser.add_argument("--wake-seconds", type=float, default=10.0,
                        help="wake-ups are counted over the first this many seconds of each window")
    parser.add_argument("--open-bench", default="", help="engine_open_bench, for open to ready per format")
    parser.add_argument("--open-runs", type=int, default=5)
    parser.add_argument("--only", default="", help="player,mpg123,mpv,open,peers: run only these parts")
    parser.add_argument("--peer-seconds", type=float, default=10.0,
                        help="seconds per state beside the skinned players")
    parser.add_argument("--no-load", action="store_true", help="skip the round under stress-ng")
    args = parser.parse_args()
    bench = Bench(args)
    try:
        bench.run()
    finally:
        bench.registry.stop_all()
        bench.save_levels()
        bench.desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
