"""What the player played, read from SDL's `disk` audio driver's capture file.

The driver writes the device's output in real time as raw signed 16-bit little-endian
stereo at 44100 Hz, silence included, so the newest bytes of the file are what a
listener hears now (give or take the device's buffer). Pure Python: the windows are
short (0.1 to 0.2 s), so a few thousand samples per look.
"""

import array
import math
import os
import sys

RATE = 44100
FRAME_BYTES = 4  # two 16-bit samples

# The fixture's source: lavfi's sine at 1/8 of full scale, made stereo by ffmpeg's
# rematrix, which feeds mono to both sides at -3 dB: RMS 32768 / 8 / 2 = 2048 in 16-bit
# units per channel (-24.1 dBFS).
SINE_RMS = 32768 / 8 / 2
SILENCE_RMS = 8.0  # below -72 dBFS: nothing audible


def newest(path, frames):
    """The last `frames` frames as a mono list (the mean of left and right), or None
    while the file holds fewer."""
    try:
        size = os.path.getsize(path)
    except OSError:
        return None
    size -= size % FRAME_BYTES
    want = frames * FRAME_BYTES
    if size < want:
        return None
    with open(path, "rb") as f:
        f.seek(size - want)
        raw = f.read(want)
    samples = array.array("h")
    samples.frombytes(raw)
    if sys.byteorder != "little":
        samples.byteswap()
    return [(samples[i] + samples[i + 1]) / 2 for i in range(0, len(samples) - 1, 2)]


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


def db(ratio):
    return 20 * math.log10(ratio) if ratio > 0 else float("-inf")
