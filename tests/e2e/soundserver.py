"""A private PulseAudio sound server with one null sink, and a capture of what reaches it.

Each player has one (player.py): its stream and the sound theme's event sounds reach the
server's sink, and parec records the sink's monitor, into the player's capture file
(audio.py) or, with `Capture`, as levels with their moments. An idle sink's
monitor delivers its first data after about 1.5 s, so a capture is started well before
what it is to hear.
"""

import array
import math
import os
import subprocess
import sys
import threading
import time

from procs import wait_until

RATE = 44100
BLOCK_FRAMES = 441  # 10 ms
BLOCK_BYTES = BLOCK_FRAMES * 4  # s16le stereo


class SoundServer:
    def __init__(self, registry, work, env):
        self.registry = registry
        self.folder = os.path.join(work, "pulse")
        self.env = env
        self.proc = None
        self.server = None

    def start(self):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        socket_path = os.path.join(self.folder, "native")
        env = dict(self.env, XDG_RUNTIME_DIR=self.folder, HOME=self.folder)
        self.proc = self.registry.start(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit", "--log-target=stderr",
             "-L", f"module-null-sink sink_name=t rate={RATE} format=s16le channels=2",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket_path}"],
            "pulseaudio", env=env)
        wait_until(lambda: os.path.exists(socket_path) or self.proc.poll() is not None, 20,
                   what="PulseAudio's socket")
        if self.proc.poll() is not None:
            raise RuntimeError("PulseAudio did not start (see logs/pulseaudio.log)")
        self.server = "unix:" + socket_path
        return self

    def stop(self):
        if self.proc is not None:
            self.registry.stop(self.proc)
            self.proc = None


class Capture:
    """The null sink's monitor: one RMS value per 10 ms block, with the moment it came."""

    def __init__(self, registry, sound_server):
        env = dict(sound_server.env, PULSE_SERVER=sound_server.server)
        self.proc = registry.start(
            ["parec", "-d", "t.monitor", "--format=s16le", f"--rate={RATE}", "--channels=2",
             "--latency-msec=20", "--raw"],
            "parec", env=env, stdout=subprocess.PIPE)
        self.registry = registry
        self.blocks = []  # (monotonic time of arrival, RMS)
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        fd = self.proc.stdout.fileno()
        pending = b""
        while True:
            data = os.read(fd, 65536)
            if not data:
                return
            now = time.monotonic()
            pending += data
            whole = len(pending) // BLOCK_BYTES * BLOCK_BYTES
            levels = [rms(pending[i : i + BLOCK_BYTES]) for i in range(0, whole, BLOCK_BYTES)]
            pending = pending[whole:]
            with self.lock:
                self.blocks.extend((now, level) for level in levels)

    def running(self):
        with self.lock:
            return len(self.blocks) > 20

    def levels(self, since, until=None):
        """RMS of the blocks that arrived from `since` on (and before `until`)."""
        with self.lock:
            return [level for moment, level in self.blocks
                    if moment >= since and (until is None or moment < until)]

    def stop(self):
        self.registry.stop(self.proc)


def rms(raw):
    samples = array.array("h")
    samples.frombytes(raw)
    if sys.byteorder != "little":
        samples.byteswap()
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0
