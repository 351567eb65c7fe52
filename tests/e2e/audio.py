"""What the player played, read from the capture file of its sound server's sink.

parec records the sink's monitor in real time as raw signed 16-bit little-endian stereo
at 44100 Hz, silence included (from about 1.5 s after it starts: an idle sink's monitor
is slow to deliver its first data), so the newest bytes of the file are what a listener
hears now, give or take the recorder's 10 ms. Pure Python: the windows are
short (0.1 to 0.2 s), so a few thousand samples per look.
"""

import array
import math
import os
import sys
import threading
import time

from procs import wait_until

RATE = 44100
FRAME_BYTES = 4  # two 16-bit samples

# The fixture's source: lavfi's sine at 1/8 of full scale, made stereo by ffmpeg's
# rematrix, which feeds mono to both sides at -3 dB: RMS 32768 / 8 / 2 = 2048 in 16-bit
# units per channel (-24.1 dBFS).
SINE_RMS = 32768 / 8 / 2
SILENCE_RMS = 8.0  # below -72 dBFS: nothing audible
BLOCK_S = 0.01  # the blocks in which a change of level is timed


def frames_written(path):
    """How many frames the capture holds: the device's "now", give or take a period."""
    try:
        return os.path.getsize(path) // FRAME_BYTES
    except OSError:
        return 0


def read_mono(path, start, frames):
    """`frames` frames from frame `start` on as a mono list, or None while the file holds
    fewer."""
    try:
        size = os.path.getsize(path)
    except OSError:
        return None
    if size // FRAME_BYTES < start + frames:
        return None
    with open(path, "rb") as f:
        f.seek(start * FRAME_BYTES)
        raw = f.read(frames * FRAME_BYTES)
    samples = array.array("h")
    samples.frombytes(raw)
    if sys.byteorder != "little":
        samples.byteswap()
    return [(samples[i] + samples[i + 1]) / 2 for i in range(0, len(samples) - 1, 2)]


def newest(path, frames):
    """The last `frames` frames as a mono list (the mean of left and right), or None
    while the file holds fewer."""
    written = frames_written(path)
    return read_mono(path, written - frames, frames) if written >= frames else None


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0


def tone_rms(samples, hz):
    """The RMS of the component at `hz` (Goertzel over the whole window)."""
    n = len(samples)
    w = 2 * math.pi * hz / RATE
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + coeff * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2  # |X(hz)|^2
    amplitude = 2 * math.sqrt(max(power, 0.0)) / n
    return amplitude / math.sqrt(2)


class Timeline:
    """When each stretch of a capture reached the device, watched from now on.

    The recorder writes the sink's monitor in small blocks as the sink plays them: the
    frames of a write were heard just before it, one after the other. A thread notes the
    file's size every 2 ms, so `heard_at` tells the wall-clock moment a frame was heard
    to within the recorder's block.
    """

    def __init__(self, path):
        self.path = path
        self.start = time.monotonic()
        self.start_frames = frames_written(path)
        self.writes = [(self.start, self.start_frames)]  # (moment, frames held after it)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stopping.wait(0.002):
            self._look()

    def _look(self):
        now, held = time.monotonic(), frames_written(self.path)
        if held > self.writes[-1][1]:
            self.writes.append((now, held))

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self._look()

    def heard_at(self, frame):
        """The moment frame `frame` (at or after the start) was heard, or None while it
        has not been written."""
        for (_, before), (moment, after) in zip(self.writes, self.writes[1:]):
            if after > frame:
                return moment - (after - frame) / RATE
        return None


class Listener:
    """One player's capture file, judged the way a listener would."""

    def __init__(self, path, window_s=0.1):
        self.path = path
        self.frames = int(RATE * window_s)

    def window(self):
        return newest(self.path, self.frames)

    def level(self):
        """Overall RMS of the newest window, 0 when nothing is captured yet."""
        samples = self.window()
        return rms(samples) if samples else 0.0

    def tone(self, hz):
        """(RMS at hz, overall RMS) of the newest window."""
        samples = self.window()
        if not samples:
            return 0.0, 0.0
        return tone_rms(samples, hz), rms(samples)

    def hears(self, hz, min_rms=SINE_RMS / 4, purity=0.9):
        """The newest window carries a tone at `hz` that makes up nearly all of it."""
        at, total = self.tone(hz)
        return total >= min_rms and at >= purity * total

    def silent(self):
        return self.level() < SILENCE_RMS

    def timeline(self):
        """Starts noting when the capture grows (see Timeline)."""
        return Timeline(self.path)

    def block_levels(self, start, seconds, block_s=BLOCK_S, timeout=10):
        """RMS of each block of `block_s` seconds for `seconds` from frame `start` on,
        once the capture holds them all (the driver writes in real time)."""
        block = round(RATE * block_s)
        count = round(seconds / block_s)
        samples = wait_until(lambda: read_mono(self.path, start, block * count), timeout, interval=0.02)
        if samples is None:
            held = (frames_written(self.path) - start) / RATE
            raise AssertionError(f"the capture stopped growing: {held:.2f} s of the {seconds:g} s wanted "
                                 f"came in {timeout:g} s")
        return [rms(samples[i * block : (i + 1) * block]) for i in range(count)]


def db(ratio):
    return 20 * math.log10(ratio) if ratio > 0 else float("-inf")
