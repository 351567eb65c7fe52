#!/usr/bin/python3
"""Bad weather side by side: the player, mpg123 and mpv on a station that tells its time.

    weather_bench.py --player PATH --work DIR [--only player,mpg123,mpv] [--seconds 70]
                     [--schedules cut10,stall,suspend,hls-loss,restart,partition15,loss30,loss30cut]
                     [--runs N]
    weather_bench.py analyse RUN_DIR ...
        Analyses the saved capture of runs again (RUN_DIR holds run.json and
        capture.wav) and prints the table.

Run by run_weather_bench.sh as an ordinary user. The station is one Icecast mount of the
fixture's clock tone in 64 kbps MP3 (its 64 KiB catch-up burst is 8.2 s of audio): in
second s of the source the tone is 500 + 50 * (s mod 20) Hz. Each player in turn, one
run per schedule, plays it through tests/fixtures/weather_proxy.py into a PulseAudio
server and null sink of its own run, whose monitor parec captures:
- "player": kestrova-player on a private desktop (Xvfb, openbox, tint2), ON clicked as
  a person clicks it; "mpg123" (-o pulse URL) and "mpv" (--ao=pulse URL), as a user
  starts them, at nice 0;
- cut10: every connection cut 10 s after it opens;
  stall: 40 ms of jitter, a 12 s stall at 20 s and a cut at 45 s, the first connection
  only;
  suspend: a clean link; 20 s after the first audio the player's process (all its
  threads) is stopped with SIGSTOP for 75 s, then continued, and heard 30 s more;
  restart: not through the proxy, but the fault server's /restart.mp3: the same 5 s of
  the clock tone (base 600 Hz) for every connection, then the connection closes, as a
  file served as a stream; heard again and again is right (its "repeated" and jumps are
  the server's own), silence is the fault;
  hls-loss: not through the proxy, but the fault server's HLS clock stream (the same
  tone, AAC in MPEG-TS segments of 1 s, a playlist of the newest 30) whose server goes
  away 20 s after the first request for 6 s (playlist and segments answer 503), long
  enough for an HLS reader to be lost and made anew; mpg123 plays no HLS (n/a).
  partition15, loss30: a clean proxy; 12 s after the first audio the link to it loses
  every packet for 15 s, or each packet with a chance of 30 % for 30 s, then none, and
  it is heard 15 s more (an open connection rides such a loss out on the loopback, whose
  round trip is short); loss30cut: the same loss, the first connection cut as it begins,
  so that the player connects again through it. Nothing tells the player: no connection closes, no interface
  goes down. The faults are nftables rules on the proxy's port inside a user and network
  namespace that the benchmark makes itself (as the ordinary user; everything it starts
  runs in there, on that loopback, and only nft holds a capability), so no other program
  of the machine meets them.
--runs N runs each player on each schedule N times.

What was heard is read back as the source's own clock. The capture's left channel is
kept at 4900 Hz (every ninth frame; the tones lie between 500 and 1450 Hz); in each
20 ms window, the strongest of the 20 tones names the source's second (mod 20). Where
the tone steps to the next second, the heard moment and that whole second fix the
offset between the capture and the source (to a few ms); a step to any other second, a
step at the wrong moment, or a pause in the sound ends one stretch of continuous source
audio and begins the next. Each stretch is placed on the source's timeline: the source
started with its ffmpeg process (so the live moment is known within a fraction of a
second), and a stretch is assumed to go on where the one before it left off unless
that is more than 10 s away (mod 20). From the stretches:
- repeated: seconds of source audio heard more than once (all heard audio minus the
  source time it covers); missing: source time skipped between the first and the last
  heard second; jumps: joins where the source position moved by 0.1 s or more;
- silence and dropouts: 10 ms blocks below -20 dB of the tone's level, from the first
  audio to the end (the stopped time left out), dropouts being runs of 50 ms or more;
- ended: the process exited, or it was silent for the last 5 s or more;
- suspend: after SIGCONT, a stretch that goes on from the audio heard before the stop
  (within 0.3 s) is stale; one at most 12 s behind the live source (the burst and a
  few seconds) is live. The skip from the stale audio to the live audio is the stop's
  own and is not counted as missing.
- back after: for partition15 and loss30, from the moment the link is sound again to the
  first audio after it (0 when it still played then).
The figures, the stretches and the moments of each run go to RUN_DIR/run.json beside its
capture, all runs to WORK/weather.json. Standard library only; reuses the player
benchmark's registry and player driver and the end-to-end harness's desktop.
"""

import argparse
import array
import bisect
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
import types
import wave
from operator import mul

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, FIXTURES)
sys.path.insert(0, HERE)

from procs import wait_until  # noqa: E402

PROXY = os.path.join(FIXTURES, "weather_proxy.py")

RATE = 44100
DECIM = 9
LOW_RATE = RATE // DECIM  # 4900 Hz
WIN = 98  # 20 ms: every tone makes whole cycles in it, so the 20 are orthogonal
WIN_S = WIN / LOW_RATE
BLOCK = 49  # 10 ms, for silence
BLOCK_S = BLOCK / LOW_RATE
CLOCK_BASE = 500
CLOCK_STEPS = 20  # as tests/fixtures/icecast_fixture.py's clock
CLOCK_STEP_HZ = 50
FREQS = [CLOCK_BASE + CLOCK_STEP_HZ * k for k in range(CLOCK_STEPS)]
MOUNT = "/clock.mp3"
CLOCK_FORMAT = "mp3-64k"
CLOCK_CODEC = (["-c:a", "libmp3lame", "-b:a", "64k"], "mp3", "audio/mpeg")
BURST_S = 65535 * 8 / 64000  # Icecast's catch-up burst at 64 kbps
# The fixture's tone: 1/8 of full scale, -3 dB on each side.
TONE_RMS = 32768 / 8 / 2
AUDIBLE_RMS = TONE_RMS / 16  # online: the first audio of a run
LABEL_LEVEL = 0.3  # of the tone's level: a window loud enough to name its second
LABEL_PURITY = 0.4  # of its power in its two strongest tones (a window split between two seconds holds 0.5)
SILENT_RATIO = 0.1  # -20 dB of the tone's level: silence
DROPOUT_BLOCKS = 5  # 50 ms
SAME_OFFSET_S = 0.05  # two steps of one stretch agree this closely
SNAP_S = 0.1  # a join that moves the source position less than this is seamless
CONTINUES_S = 0.3  # after SIGCONT: stale when it goes on from the audio before the stop
LIVE_MAX_S = 12.0  # behind the live source: the burst and a few seconds
ENDED_SILENCE_S = 5.0
# HLS schedules: (away after s, away for s, the playlist's window in segments).
HLS_SCHEDULES = {"hls-loss": (20, 6, 30)}
# Served by the fault server as they are (no proxy): a station that starts over.
FAULT_SCHEDULES = {"restart": "/restart.mp3"}
FAULT_SERVER = os.path.join(FIXTURES, "fault_server.py")
SCHEDULES = {
    "cut10": ["--cut-after", "10"],
    "stall": ["--jitter-ms", "40", "--stall-at", "20", "--stall-for", "12", "--cut-after", "45",
              "--connections", "1"],
    "suspend": [],
    "partition15": [],
    "loss30": [],
    # The first connection cut about as the loss begins (12 s after the first audio, which
    # comes some 0.7 s after the connection): the player connects again through the loss.
    "loss30cut": ["--cut-after", "13", "--connections", "1"],
}
# The link to the proxy fails where nothing says so: (the fault, its length in seconds).
NET_FAULTS = {"partition15": ("partition", 15.0), "loss30": ("loss", 30.0),
              "loss30cut": ("loss", 30.0)}
NET_BEFORE_S = 12.0  # after the first audio: the player's buffer is full
NET_AFTER_S = 15.0
OWN_NETWORK = "KESTROVA_BENCH_OWN_NETWORK"
STOP_AFTER_S = 20.0
STOPPED_S = 75.0
AFTER_CONT_S = 30.0
CLK_TCK = os.sysconf("SC_CLK_TCK")


def circ(x):
    """x folded into [-10, 10): the nearest way round the 20 s clock."""
    return (x + CLOCK_STEPS / 2) % CLOCK_STEPS - CLOCK_STEPS / 2


# ---------------------------------------------------------------- the clock's analysis
TABLES = [([math.cos(2 * math.pi * f * n / LOW_RATE) for n in range(WIN)],
           [math.sin(2 * math.pi * f * n / LOW_RATE) for n in range(WIN)]) for f in FREQS]


def windows(samples):
    """Per 20 ms window: (RMS, strongest tone, its share of the power, the second
    strongest, its share)."""
    out = []
    for i in range(len(samples) // WIN):
        w = samples[i * WIN:(i + 1) * WIN]
        energy = float(sum(map(mul, w, w)))
        if energy < WIN * 4:  # RMS under 2: nothing there
            out.append((math.sqrt(energy / WIN), None, 0.0, None, 0.0))
            continue
        powers = []
        for c, s in TABLES:
            x = sum(map(mul, w, c))
            y = sum(map(mul, w, s))
            powers.append(x * x + y * y)
        k1 = max(range(CLOCK_STEPS), key=powers.__getitem__)
        p1 = powers[k1]
        powers[k1] = -1.0
        k2 = max(range(CLOCK_STEPS), key=powers.__getitem__)
        scale = 2.0 / (WIN * energy)  # a pure tone at its own bin has a share of 1
        out.append((math.sqrt(energy / WIN), k1, p1 * scale, k2, powers[k2] * scale))
    return out


def block_levels(samples):
    out = array.array("f")
    for i in range(len(samples) // BLOCK):
        w = samples[i * BLOCK:(i + 1) * BLOCK]
        out.append(math.sqrt(sum(map(mul, w, w)) / BLOCK))
    return out


def labels_of(wins, tone_level):
    labels = [k1 if level >= LABEL_LEVEL * tone_level and f1 + f2 >= LABEL_PURITY else None
              for level, k1, f1, k2, f2 in wins]
    # A single window naming a third second between two of one second, or between a
    # second and the next, is the step's smear, not a jump.
    for i in range(1, len(labels) - 1):
        a, x, b = labels[i - 1], labels[i], labels[i + 1]
        if None not in (a, x, b) and x not in (a, b) and b in (a, (a + 1) % CLOCK_STEPS):
            labels[i] = None
    return labels


def step_time(wins, i, j, a, b):
    """The moment, in capture seconds, of the change from second a (window i) to b
    (window j): a window split between two tones holds each at the share of its time."""
    if j != i + 1:
        return (i + 1.5) * WIN_S  # the middle of the window between
    _, k1, f1, k2, f2 = wins[i]
    if k2 == b and f2 >= 0.02:
        x = math.sqrt(f1) / (math.sqrt(f1) + math.sqrt(f2))
        return (i + x) * WIN_S
    _, k1, f1, k2, f2 = wins[j]
    if k2 == a and f2 >= 0.02:
        x = math.sqrt(f2) / (math.sqrt(f1) + math.sqrt(f2))
        return (j + x) * WIN_S
    return j * WIN_S


def regions_of(labels):
    """Runs of labelled windows, a single unlabelled window bridged: [(first, last)]."""
    out = []
    start = last = None
    for i, k in enumerate(labels):
        if k is None:
            continue
        if last is not None and i - last <= 2:
            last = i
            continue
        if start is not None:
            out.append((start, last))
        start = last = i
    if start is not None:
        out.append((start, last))
    return out


def pieces_of(wins, labels, region):
    """Splits one sounding region into stretches of continuous source audio:
    [(t0, t1, offset, anchored)], the offset d saying that capture moment t heard
    source second t - d (mod 20)."""
    first, last = region
    steps = []  # (moment, from, to)
    prev = first
    for i in range(first + 1, last + 1):
        if labels[i] is None:
            continue
        a, b = labels[prev], labels[i]
        if a != b:
            steps.append((step_time(wins, prev, i, a, b), a, b))
        prev = i
    t_start, t_end = first * WIN_S, (last + 1) * WIN_S

    def offset(step):
        return (step[0] - step[2]) % CLOCK_STEPS

    def normal(step):
        return step[2] == (step[1] + 1) % CLOCK_STEPS

    def next_normal(n):
        """The offset of the next step after steps[n] if it is a normal one."""
        if n + 1 < len(steps) and normal(steps[n + 1]):
            return offset(steps[n + 1])
        return None

    pieces = []
    start, d, anchors = t_start, None, []

    def close(t):
        if t - start > 0:
            pieces.append([start, t, statistics.median(anchors) if anchors else None, start_label(start)])

    def start_label(t):
        i = min(last, max(first, int(t / WIN_S + 0.5)))
        while labels[i] is None:  # a bridged window; the region ends labelled
            i += 1
        return labels[i]

    for n, step in enumerate(steps):
        t = step[0]
        if not normal(step):
            close(t)
            start, d, anchors = t, None, []
            continue
        o = offset(step)
        after = next_normal(n)
        if d is None:
            if after is not None and abs(circ(o - after)) > SAME_OFFSET_S:
                after2 = next_normal(n + 1)
                if after2 is not None and abs(circ(after - after2)) <= SAME_OFFSET_S:
                    close(t)  # this step is the jump itself
                    start, anchors = t, []
                    continue
            d, anchors = o, [o]
            continue
        if abs(circ(o - d)) <= SAME_OFFSET_S:
            anchors.append(d + circ(o - d))
            continue
        if after is not None and abs(circ(o - after)) > SAME_OFFSET_S:
            close(t)  # the jump is at this step
            start, d, anchors = t, None, []
        else:
            # This step holds on a new offset: the jump came within the second before it.
            before = steps[n - 1][0] if n else t_start
            mid = max(start, (before + t) / 2)
            close(mid)
            start, d, anchors = mid, o, [o]
    close(t_end)
    out = []
    for t0, t1, off, k in pieces:
        anchored = off is not None
        if not anchored:
            # One second only: heard somewhere within [k, k + 1).
            off = ((t1 - (k + 1)) + (t0 - k)) / 2 % CLOCK_STEPS
        out.append((t0, t1, off % CLOCK_STEPS, anchored))
    return out


def place(pieces, src_offset, stop=None, cont=None):
    """Puts the stretches on the source's timeline. Behind-live D = (capture moment +
    src_offset) - source position; each stretch goes on from the one before unless that
    is more than 10 s away (mod 20). After the process was continued (`stop`, `cont`), a
    stretch that does not go on from the one before within 0.3 s and can be live is live."""
    placed = []
    prev = None
    for t0, t1, off, anchored in pieces:
        if t1 - t0 < 2 * WIN_S:
            continue  # a fragment too short to place
        dm = (src_offset + off) % CLOCK_STEPS
        # Nothing sounds while the process is stopped: a stretch from then on came after it.
        kind = "before" if cont is None or t0 < (stop + cont) / 2 else None
        if prev is None:
            behind = dm if dm < CLOCK_STEPS - 2 else dm - CLOCK_STEPS
            kind = kind or "live"
        else:
            expected = prev["behind"] + (t0 - prev["t1"])
            behind = expected + circ(dm - expected)
            if behind < -2:
                behind += CLOCK_STEPS
            if kind is None:
                if abs(behind - expected) <= CONTINUES_S:
                    kind = "stale" if prev["kind"] in ("before", "stale") else prev["kind"]
                else:
                    live = dm if dm <= LIVE_MAX_S else dm - CLOCK_STEPS
                    if live >= -2:
                        behind, kind = live, "live"
                    else:
                        kind = "stale" if prev["kind"] in ("before", "stale") else prev["kind"]
        p0 = t0 + src_offset - behind
        # A stretch within one second lies anywhere in it that its length leaves.
        slack = 0.0 if anchored else max(0.0, (1.0 - (t1 - t0)) / 2)
        if prev is not None and abs(p0 - prev["p1"]) < SNAP_S + slack:
            p0 = prev["p1"]
        item = {"t0": round(t0, 3), "t1": round(t1, 3), "p0": p0, "p1": p0 + (t1 - t0),
                "behind": behind, "anchored": anchored, "kind": kind}
        if prev is not None:
            item["jump"] = p0 - prev["p1"]
        placed.append(item)
        prev = item
    return placed


def union(intervals):
    merged = []
    for a, b in sorted(intervals):
        if merged and a <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], b)
        else:
            merged.append([a, b])
    return merged


def analyse(samples, events):
    """The figures of one run. `events` (capture seconds): start (the click or the
    process start), end, stop and cont (the suspend), exited (the process's end, or
    absent), src_offset (source time minus capture time)."""
    wins = windows(samples)
    clear = [level for level, k1, f1, k2, f2 in wins if k1 is not None and f1 >= 0.8]
    tone_level = statistics.median(clear) if clear else 0.0
    fig = {"tone_level": round(tone_level, 1)}
    if not clear:
        fig["note"] = "no tone heard"
        return fig, []
    labels = labels_of(wins, tone_level)
    pieces = []
    for region in regions_of(labels):
        pieces.extend(pieces_of(wins, labels, region))
    stop, cont = events.get("stop"), events.get("cont")
    placed = place(pieces, events["src_offset"], stop, cont)

    # Silence, from the first audio on, the stopped time left out.
    levels = block_levels(samples)
    floor = SILENT_RATIO * tone_level
    start_block = int(events["start"] / BLOCK_S)
    end_block = min(len(levels), int(events["end"] / BLOCK_S))
    first = next((b for b in range(start_block, end_block) if levels[b] >= floor), None)
    if first is None:
        fig["note"] = "no audio after the start"
        return fig, placed
    fig["first_audio_s"] = round(first * BLOCK_S - events["start"], 3)
    if stop is not None:
        spans = [(first, int(stop / BLOCK_S)), (int(cont / BLOCK_S), end_block)]
    else:
        spans = [(first, end_block)]
    silent = 0
    dropouts = []  # (start s from the start event, length s)
    for b0, b1 in spans:
        run = 0
        for b in range(b0, b1):
            if levels[b] < floor:
                silent += 1
                run += 1
                continue
            if run >= DROPOUT_BLOCKS:
                dropouts.append((b - run, run))
            run = 0
        if run >= DROPOUT_BLOCKS:
            dropouts.append((b1 - run, run))
    dropouts = [(round(b * BLOCK_S - events["start"], 2), round(n * BLOCK_S, 2)) for b, n in dropouts]
    fig["silence_s"] = round(silent * BLOCK_S, 2)
    fig["dropouts"] = len(dropouts)
    fig["dropouts_s"] = round(sum(d for _, d in dropouts), 2)
    fig["dropout_list"] = dropouts

    # The link sound again: how long until it was heard.
    if events.get("net_up") is not None:
        up_block = int(events["net_up"] / BLOCK_S)
        back = next((b for b in range(up_block, end_block) if levels[b] >= floor), None)
        fig["back_after_s"] = None if back is None else round(max(0.0, (back - up_block) * BLOCK_S), 2)

    # The tail: exited, or silent to the end.
    tail = 0
    for b in range(end_block - 1, first - 1, -1):
        if levels[b] >= floor:
            break
        tail += 1
    if events.get("exited") is not None:
        fig["ended"] = f"exited at {events['exited'] - events['start']:.0f} s"
    elif tail * BLOCK_S >= ENDED_SILENCE_S:
        fig["ended"] = f"silent from {(end_block - tail) * BLOCK_S - events['start']:.0f} s"
    else:
        fig["ended"] = "no"

    # Source audio heard twice, skipped, and the joins.
    if placed:
        heard = sum(p["t1"] - p["t0"] for p in placed)
        merged = union([(p["p0"], p["p1"]) for p in placed])
        covered = sum(b - a for a, b in merged)
        holes = [(a[1], b[0]) for a, b in zip(merged, merged[1:])]
        own_skip = (0.0, 0.0)
        if cont is not None:
            old = [p["p1"] for p in placed if p["kind"] in ("before", "stale")]
            live = [p for p in placed if p["kind"] == "live"]
            if old and live:
                own_skip = (max(old), live[0]["p0"])
        stop_skip = sum(max(0.0, min(b, own_skip[1]) - max(a, own_skip[0])) for a, b in holes)
        fig["heard_s"] = round(heard, 2)
        fig["repeated_s"] = round(max(0.0, heard - covered), 2)
        fig["missing_s"] = round(max(0.0, sum(b - a for a, b in holes) - stop_skip), 2)
        jumps = [p for p in placed if abs(p.get("jump", 0.0)) >= SNAP_S]
        fig["jumps"] = len(jumps)
        fig["jump_list"] = [(round(p["t0"] - events["start"], 2), round(p["jump"], 2)) for p in jumps]
        fig["behind_live_s"] = [round(placed[0]["behind"], 2), round(placed[-1]["behind"], 2)]
        if cont is not None:
            fig["skipped_by_stop_s"] = round(stop_skip, 2)
            after = [p for p in placed if p["kind"] != "before"]
            fig["stale_after_cont_s"] = round(sum(p["t1"] - p["t0"] for p in after if p["kind"] == "stale"), 2)
            live = [p for p in after if p["kind"] == "live"]
            fig["cont_to_live_s"] = round(max(0.0, live[0]["t0"] - cont), 2) if live else None
            # (A stretch is placed to a window: one that came with SIGCONT may read a little early.)
            fig["cont_to_audio_s"] = round(max(0.0, after[0]["t0"] - cont), 2) if after else None
    return fig, placed


# ---------------------------------------------------------------- a network of its own
PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, PR_CAP_AMBIENT_CLEAR_ALL = 47, 2, 4
CAP_NET_ADMIN = 12


def _prctl(*args):
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(*[ctypes.c_ulong(a) for a in args], ctypes.c_ulong(0), ctypes.c_ulong(0)) != 0:
        raise OSError(ctypes.get_errno(), "prctl")


def _sbin(name):
    for folder in ("/usr/sbin", "/sbin", "/usr/bin", "/bin"):
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    raise RuntimeError(f"no {name} (scripts/install-deps.sh --test installs it)")


def enter_own_network(argv):
    """Runs the benchmark again inside a user and network namespace of its own, as the
    same user, and there brings its loopback up. unshare --keep-caps hands the
    namespace's capabilities on as ambient ones: the harness drops them at once, so that
    nothing it starts holds any, and only nft gets CAP_NET_ADMIN back (PortFault)."""
    if os.environ.get(OWN_NETWORK) != "1":
        env = dict(os.environ, **{OWN_NETWORK: "1"})
        unshare = _sbin("unshare")
        os.execve(unshare, [unshare, "--user", "--net", "--map-current-user", "--keep-caps",
                            sys.executable, os.path.abspath(__file__), *argv], env)
    subprocess.run([_sbin("ip"), "link", "set", "lo", "up"], check=True)
    _prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0)


class PortFault:
    """A fault on TCP port `port` of the own loopback, both ways (packets on the loopback
    pass the output hook once, whichever way they go)."""

    TABLE = "kestrova_bench_fault"

    def __init__(self, port):
        self.port = port
        self.on = False

    def nft(self, command):
        subprocess.run([_sbin("nft"), command], check=True,
                       preexec_fn=lambda: _prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN))

    def set(self, kind):
        condition = "" if kind == "partition" else "numgen random mod 100 < 30 "
        self.nft(f"add table inet {self.TABLE}")
        self.on = True
        self.nft(f"add chain inet {self.TABLE} out {{ type filter hook output priority 0 ; }}")
        for way in ("dport", "sport"):
            self.nft(f"add rule inet {self.TABLE} out tcp {way} {self.port} {condition}drop")

    def clear(self):
        if self.on:
            self.nft(f"delete table inet {self.TABLE}")
            self.on = False


# ---------------------------------------------------------------- capture
class Capture:
    """parec on a null sink's monitor: the left channel at 4900 Hz, and when each read
    arrived. The monitor delivers every frame the sink plays, silence included, so
    frame n was heard at base + n / 44100, base being the earliest (arrival - frames
    received / rate) around the moment in question."""

    def __init__(self, registry, pulse_server, name):
        env = dict(os.environ, PULSE_SERVER=pulse_server)
        self.proc = registry.start(
            ["parec", "-d", "t.monitor", "--format=s16le", f"--rate={RATE}", "--channels=2",
             "--latency-msec=10", "--raw"], name, nice=None, env=env, stdout=subprocess.PIPE)
        self.samples = array.array("h")
        self.read_at = array.array("d")
        self.read_frames = array.array("d")
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        fd = self.proc.stdout.fileno()
        pending = b""
        frames = 0
        step = DECIM * 4
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            now = time.monotonic()
            pending += data
            whole = len(pending) // step * step
            chunk = array.array("h")
            chunk.frombytes(pending[:whole])
            frames += whole // 4
            pending = pending[whole:]
            if sys.byteorder != "little":
                chunk.byteswap()
            with self.lock:
                self.samples.extend(chunk[0::DECIM * 2])
                self.read_at.append(now)
                self.read_frames.append(frames + len(pending) / 4)

    def base(self, around=None):
        with self.lock:
            if not self.read_at:
                return None
            if around is None:
                lo, hi = 0, len(self.read_at)
            else:
                lo = bisect.bisect_left(self.read_at, around - 20)
                hi = max(lo + 1, bisect.bisect_right(self.read_at, around + 20))
                lo = min(lo, len(self.read_at) - 1)
            return min(self.read_at[i] - self.read_frames[i] / RATE for i in range(lo, min(hi, len(self.read_at))))

    def index(self, t):
        return max(0, int((t - self.base(t)) * LOW_RATE))

    def first_sound(self, after, timeout):
        """The monotonic time of the first 10 ms heard at AUDIBLE_RMS or more after
        `after`, or None."""
        n = self.index(after)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                w = self.samples[n:n + BLOCK] if len(self.samples) >= n + BLOCK else None
            if w is None:
                time.sleep(0.01)
                continue
            if math.sqrt(sum(map(mul, w, w)) / BLOCK) >= AUDIBLE_RMS:
                return self.base(after) + n / LOW_RATE
            n += BLOCK
        return None

    def running(self):
        with self.lock:
            return len(self.read_at) > 50

    def stop(self, registry):
        registry.stop(self.proc)
        self.thread.join(timeout=5)

    def save(self, path):
        with self.lock, wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(LOW_RATE)
            data = array.array("h", self.samples)
            if sys.byteorder != "little":
                data.byteswap()
            w.writeframes(data.tobytes())


def load_wave(path):
    with wave.open(path, "rb") as w:
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return data


# ---------------------------------------------------------------- the set-up
def station_main(argv):
    """The fixture with one more encoding: 64 kbps MP3, whose 64 KiB catch-up burst is
    more than the player's ~5.9 s buffer."""
    import icecast_fixture

    icecast_fixture.FORMATS.setdefault(CLOCK_FORMAT, CLOCK_CODEC)
    sys.argv = [icecast_fixture.__file__, "run", *argv]
    return icecast_fixture.main()


def boot_seconds(pid):
    """The process's start, in seconds since boot (field 22 of /proc/PID/stat)."""
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19]) / CLK_TCK


class Station:
    def __init__(self, registry, folder):
        self.registry = registry
        self.folder = folder
        launched = time.monotonic()
        self.proc = registry.start(
            [sys.executable, os.path.abspath(__file__), "station", "--dir", folder,
             "--mount", f"{MOUNT}:{CLOCK_FORMAT}:clock{CLOCK_BASE}"],
            "icecast", nice=None, stdin=subprocess.PIPE)
        ready = os.path.join(folder, "ready.json")
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, 60, what="the station")
        if self.proc.poll() is not None:
            raise RuntimeError("the Icecast fixture failed (see logs/icecast.log)")
        with open(ready) as f:
            info = json.load(f)
        self.port = info["port"]
        self.source_pid = info["mounts"][MOUNT]["pid"]
        # The source's second 0 began as its ffmpeg started (to within its start-up,
        # a fraction of a second); on the monotonic clock:
        age = time.clock_gettime(time.CLOCK_BOOTTIME) - boot_seconds(self.source_pid)
        self.started = time.monotonic() - age
        if not launched - 1 <= self.started <= time.monotonic():
            self.started = launched  # a clock this cannot read; the fixture's launch then
        self.source_boot = boot_seconds(self.source_pid)

    def same_source(self):
        """The source has run without a restart since the start."""
        try:
            with open(os.path.join(self.folder, "ready.json")) as f:
                pid = json.load(f)["mounts"][MOUNT]["pid"]
            return pid == self.source_pid and boot_seconds(pid) == self.source_boot
        except (OSError, ValueError, KeyError):
            return False


class HlsStation:
    """The fault server and its HLS clock stream (base CLOCK_BASE), started and primed."""

    def __init__(self, registry, folder):
        self.folder = folder
        self.proc = registry.start([sys.executable, FAULT_SERVER, "--dir", folder,
                                    "--clock-hz", str(CLOCK_BASE)], "fault", nice=None,
                                   stdin=subprocess.PIPE)
        ready = os.path.join(folder, "fault.json")
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, 60,
                   what="the fault server")
        if self.proc.poll() is not None:
            raise RuntimeError("the fault server failed (see logs/fault.log)")
        with open(ready) as f:
            self.base = json.load(f)["base"]
        # The first request starts the stream's ffmpeg and waits until it lists 3 segments.
        import urllib.request
        urllib.request.urlopen(self.base + "/hls/outage/prime/0/0/30/live.m3u8", timeout=30).read()
        with open(os.path.join(folder, "hls", "clock", "started")) as f:
            self.started = float(f.read())

    def url(self, key, schedule):
        if schedule in FAULT_SCHEDULES:
            return self.base + FAULT_SCHEDULES[schedule]
        after, away, window = HLS_SCHEDULES[schedule]
        return f"{self.base}/hls/outage/{key}/{after}/{away}/{window}/live.m3u8"

    def same_source(self):
        return self.proc.poll() is None


def start_pulse(registry, folder, name):
    """A PulseAudio server with one null sink "t", at the harness's nice (a desktop's
    sound server runs better than its clients). Returns (process, server address)."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    socket_path = os.path.join(folder, "native")
    env = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder)
    proc = registry.start(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--disallow-exit", "--log-target=stderr",
         "-L", f"module-null-sink sink_name=t rate={RATE} format=s16le channels=2",
         "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
        name, nice=None, env=env)
    wait_until(lambda: os.path.exists(socket_path) or proc.poll() is not None, 20, what="PulseAudio's socket")
    if proc.poll() is not None:
        raise RuntimeError(f"PulseAudio did not start (see logs/{name}.log)")
    return proc, "unix:" + socket_path


def start_proxy(registry, folder, upstream_port, weather, name):
    proc = registry.start([sys.executable, PROXY, "--upstream", f"127.0.0.1:{upstream_port}",
                           "--dir", folder, *weather], name, nice=None, stdin=subprocess.PIPE)
    ready = os.path.join(folder, "ready.json")
    wait_until(lambda: os.path.exists(ready) or proc.poll() is not None, 20, what="the weather proxy")
    if proc.poll() is not None:
        raise RuntimeError(f"the weather proxy failed (see logs/{name}.log)")
    with open(ready) as f:
        return proc, json.load(f)["port"]


def connections(folder):
    """(connections accepted, the log's lines) of a proxy's connections.log."""
    try:
        with open(os.path.join(folder, "connections.log")) as f:
            lines = f.read().splitlines()
    except OSError:
        return 0, []
    return sum(1 for line in lines if line.split()[2:3] == ["accepted"]), lines


class OwnGroup:
    """The registry, each process it starts in a process group of its own. A stopped
    process in the harness's group would be continued by the kernel (SIGHUP, then
    SIGCONT) the moment that group is orphaned, as when the shell that started the
    benchmark ends; in a group of its own, whose parent is the harness, it stays stopped.
    The session, and so the scheduling group, stays the harness's."""

    def __init__(self, registry):
        self.registry = registry

    def start(self, *args, **kw):
        return self.registry.start(*args, process_group=0, **kw)

    def __getattr__(self, name):
        return getattr(self.registry, name)


class Harness:
    """What every run shares: the registry, the station and, for the player, the desktop."""

    def __init__(self, work, player_path, with_desktop):
        import desktop as desktop_mod
        from player_bench import BenchRegistry

        self.work = os.path.abspath(work)
        self.registry = BenchRegistry(self.work)
        self.player_path = player_path
        self.desktop = desktop_mod.Desktop(self.registry, self.work) if with_desktop else None
        self.station = None
        self.hls = None
        self.player = None

    def start(self, with_hls=False):
        self.station = Station(self.registry, os.path.join(self.work, "icecast"))
        if with_hls:
            self.hls = HlsStation(self.registry, os.path.join(self.work, "fault"))
        if self.desktop is not None:
            self.desktop.start()
        # A burst can only hold what the source has sent: every run gets a whole one.
        while time.monotonic() < self.station.started + BURST_S + 2:
            time.sleep(0.2)

    def stop(self):
        self.registry.stop_all()
        if self.desktop is not None:
            self.desktop.stop()

    def kestrova(self, pulse_server):
        """The player driver (one folder and settings file for all runs), its sound to
        this run's server."""
        from player_bench import BenchPlayer

        if self.player is None:
            shim = types.SimpleNamespace(desktop=self.desktop, registry=OwnGroup(self.registry), work=self.work,
                                         args=types.SimpleNamespace(player=self.player_path),
                                         pulse_server=pulse_server)
            self.player = BenchPlayer(shim, "player")
        self.player.pulse_server = pulse_server
        return self.player


class Run:
    """One player on one weather: its own sound server, capture and proxy."""

    def __init__(self, harness, kind, schedule, weather, folder):
        self.h = harness
        self.kind = kind
        self.schedule = schedule
        self.weather = weather
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.moments = {}
        self.proc = None
        self.exited_at = None
        self.driver = None
        self.proxy = None

    def mark(self, name, t=None):
        self.moments[name] = time.monotonic() if t is None else t
        return self.moments[name]

    def setup(self):
        reg = self.h.registry
        tag = f"{self.kind}-{self.schedule}"
        self.pulse, self.server = start_pulse(reg, os.path.join(self.folder, "pulse"), f"pulseaudio-{tag}")
        self.capture = Capture(reg, self.server, f"parec-{tag}")
        time.sleep(2.0)  # an idle sink's monitor starts delivering after about 1.5 s
        wait_until(self.capture.running, 20, what="the capture to run")
        if self.schedule in HLS_SCHEDULES or self.schedule in FAULT_SCHEDULES:
            self.url = self.h.hls.url(f"{tag}-{os.getpid()}", self.schedule)
            return
        self.proxy_dir = os.path.join(self.folder, "proxy")
        self.proxy, self.port = start_proxy(reg, self.proxy_dir, self.h.station.port, self.weather,
                                            f"proxy-{tag}")
        self.url = f"http://127.0.0.1:{self.port}{MOUNT}"

    def start_player(self):
        reg = OwnGroup(self.h.registry)
        tag = f"{self.kind}-{self.schedule}"
        env = dict(os.environ, PULSE_SERVER=self.server)
        if self.kind == "player":
            p = self.driver = self.h.kestrova(self.server)
            p.start(self.url)
            self.h.desktop.move_pointer(700, 300)
            p.light_up_on()
            self.h.desktop.xdotool("mousedown", 1)
            self.h.desktop.xdotool("mouseup", 1)
            self.mark("start")
            self.proc = p.proc
            p.park()
        elif self.kind == "mpg123":
            self.mark("start")
            self.proc = reg.start(["mpg123", "-o", "pulse", self.url], tag, nice=0, env=env)
        else:
            self.mark("start")
            self.proc = reg.start(["mpv", "--no-video", "--no-terminal", "--ao=pulse", self.url], tag,
                                  nice=0, env=env)

    def wait(self, until):
        """Sleeps until the monotonic moment `until`, noting when the process exits."""
        while True:
            now = time.monotonic()
            if self.exited_at is None and self.proc.poll() is not None:
                self.exited_at = now
            if now >= until:
                return
            time.sleep(min(0.2, until - now))

    def play(self, seconds):
        first = self.capture.first_sound(self.moments["start"], 30)
        if first is not None:
            self.mark("first_audio", first)
        if self.schedule == "suspend":
            if first is None:
                self.wait(self.moments["start"] + 30)
                self.mark("end")
                return
            self.wait(first + STOP_AFTER_S)
            if self.proc.poll() is None:
                os.kill(self.proc.pid, signal.SIGSTOP)
            self.mark("stop")
            try:
                self.wait(self.moments["stop"] + STOPPED_S)
            finally:
                if self.proc.poll() is None:
                    os.kill(self.proc.pid, signal.SIGCONT)
                self.mark("cont")
            self.wait(self.moments["cont"] + AFTER_CONT_S)
        elif self.schedule in NET_FAULTS:
            kind, length = NET_FAULTS[self.schedule]
            if first is None:
                self.wait(self.moments["start"] + 30)
                self.mark("end")
                return
            self.wait(first + NET_BEFORE_S)
            fault = PortFault(self.port)
            try:
                fault.set(kind)
                self.mark("net_down")
                self.wait(self.moments["net_down"] + length)
            finally:
                fault.clear()
                self.mark("net_up")
            self.wait(self.moments["net_up"] + NET_AFTER_S)
        else:
            self.wait(self.moments["start"] + seconds)
        self.mark("end")

    def teardown(self):
        reg = self.h.registry
        if self.proc is not None:
            if self.exited_at is None and self.proc.poll() is not None:
                self.exited_at = time.monotonic()
            if self.driver is not None:
                self.driver.kill()
            else:
                reg.stop(self.proc)
        if "end" in self.moments:
            wait_until(lambda: len(self.capture.samples) > self.capture.index(self.moments["end"]), 10)
        base = self.capture.base(self.moments.get("end"))
        self.capture.stop(reg)
        source = self.h.station
        count, lines = None, []
        if self.proxy is not None:
            reg.stop(self.proxy)
            count, lines = connections(self.proxy_dir)
        else:
            source = self.h.hls
        reg.stop(self.pulse)
        self.capture.save(os.path.join(self.folder, "capture.wav"))
        ct = {name: round(t - base, 4) for name, t in self.moments.items()}
        if self.exited_at is not None:
            ct["exited"] = round(self.exited_at - base, 4)
        ct["src_offset"] = round(base - source.started, 4)
        self.info = {"player": self.kind, "schedule": self.schedule, "weather": self.weather,
                     "url": self.url, "events": ct, "connections": count,
                     "same_source": source.same_source(),
                     "returncode": self.proc.returncode if self.proc is not None else None}
        with open(os.path.join(self.folder, "connections.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")


def analyse_run(folder, info=None, samples=None):
    if info is None:
        with open(os.path.join(folder, "run.json")) as f:
            info = json.load(f)
    if samples is None:
        samples = load_wave(os.path.join(folder, "capture.wav"))
    fig, placed = analyse(samples, info["events"])
    fig["connections"] = info.get("connections")
    info["figures"] = fig
    info["stretches"] = [{k: (round(v, 3) if isinstance(v, float) else v) for k, v in p.items()} for p in placed]
    with open(os.path.join(folder, "run.json"), "w") as f:
        json.dump(info, f, indent=1)
    return info


# ---------------------------------------------------------------- printing
COLUMNS = [("player", 7), ("weather", 8), ("silence", 8), ("dropouts", 13), ("repeated", 9),
           ("missing", 8), ("jumps", 6), ("ended", 16), ("conns", 6), ("behind live", 12),
           ("CONT to live", 13), ("stale", 7), ("back after", 11)]


def fmt(value, pattern, unit=""):
    return "n/a" if value is None else format(value, pattern) + unit


def table_lines(infos):
    lines = ["  " + " ".join(f"{n:<{w}}" if i < 2 else f"{n:>{w}}" for i, (n, w) in enumerate(COLUMNS))]
    for info in infos:
        f = info.get("figures", {})
        suspend = info["schedule"] == "suspend"
        behind = f.get("behind_live_s")
        cells = [info["player"], info["schedule"], fmt(f.get("silence_s"), ".1f", " s"),
                 "n/a" if f.get("dropouts") is None else f"{f['dropouts']} ({f['dropouts_s']:.1f} s)",
                 fmt(f.get("repeated_s"), ".1f", " s"), fmt(f.get("missing_s"), ".1f", " s"),
                 fmt(f.get("jumps"), "d"), f.get("ended", "n/a"), fmt(f.get("connections"), "d"),
                 "n/a" if not behind else f"{behind[0]:.1f}→{behind[1]:.1f} s",
                 fmt(f.get("cont_to_live_s"), ".2f", " s") if suspend else "",
                 fmt(f.get("stale_after_cont_s"), ".1f", " s") if suspend else "",
                 fmt(f.get("back_after_s"), ".1f", " s") if info["schedule"] in NET_FAULTS else ""]
        lines.append("  " + " ".join(f"{c:<{w}}" if i < 2 else f"{c:>{w}}"
                                     for i, (c, (_, w)) in enumerate(zip(cells, COLUMNS))))
        if f.get("note"):
            lines.append(f"    {info['player']} {info['schedule']}: {f['note']}")
        if info.get("same_source") is False:
            lines.append(f"    {info['player']} {info['schedule']}: the station's source restarted; positions are off")
    lines.append(
        "  silence: below -20 dB of the tone from the first audio on (the stopped time left out); dropouts: of them\n"
        "  the runs of 50 ms or more, and their total; repeated: source audio heard twice; missing: source audio\n"
        "  skipped (not the suspend's skip to live); jumps: joins that moved the source position >= 0.1 s; ended:\n"
        "  the process exited, or silence to the end; conns: connections the proxy accepted; behind live: how far\n"
        "  the heard audio was behind the source at the first and the last stretch (within the source's start-up,\n"
        f"  a fraction of a second; a fresh join is the burst, {BURST_S:.1f} s, behind); CONT to live: SIGCONT to the\n"
        "  first audio at most 12 s behind live; stale: audio heard after SIGCONT that goes on from before the stop;\n"
        "  back after: from the link's return (partition15, loss30) to the first audio after it")
    # Several runs of a fault on the link: how soon each was heard again.
    groups = {}
    for info in infos:
        if info["schedule"] in NET_FAULTS:
            groups.setdefault((info["player"], info["schedule"]), []).append(
                info.get("figures", {}).get("back_after_s"))
    for (player, schedule), backs in groups.items():
        known = sorted(b for b in backs if b is not None)
        text = " ".join("never" if b is None else f"{b:.1f}" for b in backs)
        summary = (f"median {statistics.median(known):.1f} s, worst {known[-1]:.1f} s" if known else "never heard")
        if len(known) < len(backs):
            summary += f", {len(backs) - len(known)} never heard again"
        lines.append(f"  {player} {schedule}: back after {text} s ({len(backs)} runs; {summary})")
    return lines


def print_details(info):
    f = info.get("figures", {})
    parts = []
    if f.get("dropout_list"):
        parts.append("dropouts at " + ", ".join(f"{t:.1f} s ({d:.2f})" for t, d in f["dropout_list"][:12])
                     + (" ..." if len(f["dropout_list"]) > 12 else ""))
    if f.get("jump_list"):
        parts.append("jumps at " + ", ".join(f"{t:.1f} s ({j:+.2f})" for t, j in f["jump_list"][:12])
                     + (" ..." if len(f["jump_list"]) > 12 else ""))
    if info["schedule"] == "suspend" and "cont_to_audio_s" in f:
        parts.append(f"after SIGCONT first audio {fmt(f.get('cont_to_audio_s'), '.2f', ' s')},"
                     f" skipped by the stop {fmt(f.get('skipped_by_stop_s'), '.1f', ' s')}")
    if "first_audio_s" in f:
        parts.append(f"first audio {f['first_audio_s']:.2f} s")
    if info["schedule"] in NET_FAULTS:
        parts.append(f"heard {fmt(f.get('back_after_s'), '.2f', ' s')} after the link's return")
    print(f"  {info['player']} {info['schedule']}: " + ("; ".join(parts) or "-"), flush=True)


def bench(args):
    only = [k for k in (args.only.split(",") if args.only else ["player", "mpg123", "mpv"]) if k]
    schedules = [s for s in (args.schedules.split(",") if args.schedules
                             else list(SCHEDULES) + list(HLS_SCHEDULES) + list(FAULT_SCHEDULES))
                 if s]
    for name in only:
        if name not in ("player", "mpg123", "mpv"):
            raise SystemExit(f"weather_bench: unknown player {name!r}")
    for name in schedules:
        if name not in SCHEDULES and name not in HLS_SCHEDULES and name not in FAULT_SCHEDULES:
            raise SystemExit(f"weather_bench: unknown schedule {name!r}")
    h = Harness(args.work, args.player, "player" in only)
    infos = []
    try:
        h.start(with_hls=any(s in HLS_SCHEDULES or s in FAULT_SCHEDULES for s in schedules))
        print(f"# {MOUNT}: the clock tone ({FREQS[0]}-{FREQS[-1]} Hz) in 64 kbps MP3 through the weather proxy,"
              f" {args.seconds:g} s a run (suspend: {STOP_AFTER_S:g} + {STOPPED_S:g} + {AFTER_CONT_S:g} s)",
              flush=True)
        for kind in only:
            for schedule, index in [(s, i) for s in schedules for i in range(args.runs)]:
                if kind == "mpg123" and schedule in HLS_SCHEDULES:
                    if index == 0:
                        infos.append({"player": kind, "schedule": schedule,
                                      "figures": {"note": "n/a: mpg123 plays no HLS"}})
                    continue
                print(f"  {kind} {schedule}: load average {' '.join(open('/proc/loadavg').read().split()[:3])}",
                      flush=True)
                folder = os.path.join(h.work, "runs", f"{kind}-{schedule}" + (f"-{index + 1}" if args.runs > 1 else ""))
                run = Run(h, kind, schedule, SCHEDULES.get(schedule, []), folder)
                started = time.monotonic()
                try:
                    run.setup()
                    run.start_player()
                    run.play(args.seconds)
                except (AssertionError, RuntimeError, OSError) as e:
                    print(f"  {kind} {schedule}: failed: {e}", flush=True)
                    run.mark("end")
                finally:
                    if hasattr(run, "capture"):
                        run.teardown()
                if not hasattr(run, "info") or "start" not in run.info["events"]:
                    continue
                info = analyse_run(folder, run.info, run.capture.samples)
                info["wall_s"] = round(time.monotonic() - started, 1)
                infos.append(info)
                print_details(info)
                with open(os.path.join(h.work, "weather.json"), "w") as f:
                    json.dump(infos, f, indent=1)
    finally:
        h.stop()
    print("\n".join(table_lines(infos)))
    print(f"  captures and figures: {os.path.join(h.work, 'runs')}/*/ (capture.wav, run.json); all: weather.json")
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "station":
        return station_main(sys.argv[2:])
    if len(sys.argv) > 1 and sys.argv[1] == "analyse":
        infos = [analyse_run(folder) for folder in sys.argv[2:]]
        for info in infos:
            print_details(info)
        print("\n".join(table_lines(infos)))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--player", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="", help="player,mpg123,mpv")
    parser.add_argument("--seconds", type=float, default=70.0)
    parser.add_argument("--schedules", default="", help="cut10,stall,suspend,hls-loss,restart,partition15,loss30,loss30cut")
    parser.add_argument("--runs", type=int, default=1, help="runs of each player on each schedule")
    args = parser.parse_args()
    schedules = args.schedules.split(",") if args.schedules else list(SCHEDULES)
    if any(s in NET_FAULTS for s in schedules):
        enter_own_network(sys.argv[1:])
    return bench(args)


if __name__ == "__main__":
    sys.exit(main())
