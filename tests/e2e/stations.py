"""The stations the player talks to, all on 127.0.0.1.

- Icecast, through tests/fixtures/icecast_fixture.py, with one mount per journey need;
  each mount plays a sine whose frequency is the centre of an FFT bin that the analyser
  shows, so the tone lands on one known bar and Goertzel needs no window.
- A slow door: a TCP proxy that holds each connection for a while before it forwards it
  to Icecast, so the connecting animation has time to be seen.
- A silent server: it accepts connections and never answers.
- The fault server (tests/fixtures/fault_server.py), for its live HLS streams: each is
  made by an ffmpeg of its own from the first request for it on.
"""

import base64
import json
import os
import socket
import subprocess
import sys
import threading
import urllib.parse
import urllib.request

from procs import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "fixtures", "icecast_fixture.py")
FAULT_SERVER = os.path.join(HERE, "..", "fixtures", "fault_server.py")

BIN_HZ = 44100 / 512  # one bin of the player's 512-sample FFT

# name -> (format, FFT bin). The analyser shows bins 2, 4, ... 24 as bars 0 .. 11.
MOUNTS = {
    "/first.mp3": ("mp3", 10),  # bar 4
    "/second.ogg": ("vorbis", 16),  # bar 7
    "/third.mp3": ("mp3", 6),  # bar 2; the journey that stops the server uses it alone
}


MUSIC = "/music.mp3"  # chords over a beat: a lively analyser for the README's picture

# A tone that steps by 50 Hz every second, from bin 10's centre up over twenty steps: the
# analyser's bars move at every step.
STEPPED = "/stepped.mp3"
STEPPED_BASE_HZ = 861


def bar_of(mount):
    return MOUNTS[mount][1] // 2 - 1


def hz_of(mount):
    return MOUNTS[mount][1] * BIN_HZ


class Icecast:
    def __init__(self, registry, work):
        self.registry = registry
        self.dir = os.path.join(work, "icecast")
        self.ready = None
        self.proc = None

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        args = [sys.executable, FIXTURE, "run", "--dir", self.dir]
        for name, (fmt, k) in MOUNTS.items():
            args += ["--mount", f"{name}:{fmt}:{k * BIN_HZ:.6f}"]
        args += ["--music", MUSIC]
        args += ["--mount", f"{STEPPED}:mp3:clock{STEPPED_BASE_HZ}"]
        # Its standard input is a pipe that only this process holds: if the harness
        # dies, the pipe closes and the fixture takes Icecast and its sources down.
        self.proc = self.registry.start(args, "icecast", stdin=subprocess.PIPE)
        ready = os.path.join(self.dir, "ready.json")
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, 60,
                   what="the Icecast fixture")
        if self.proc.poll() is not None:
            raise RuntimeError("the Icecast fixture failed (see logs/icecast.log)")
        with open(ready) as f:
            self.ready = json.load(f)

    def url(self, mount):
        return self.ready["base"] + mount

    def set_title(self, mount, title):
        """The station's title on an MP3/AAC mount, as a source client or a DJ sets it:
        Icecast sends it to every listener in the stream's ICY metadata."""
        user, password = self.ready["admin"]
        query = urllib.parse.urlencode({"mount": mount, "mode": "updinfo", "song": title})
        req = urllib.request.Request(f"{self.ready['base']}/admin/metadata?{query}")
        req.add_header("Authorization", "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode())
        urllib.request.urlopen(req, timeout=5).read()

    def control(self, verb, mount):
        """stop-source / start-source: the mount's source client goes away or comes back."""
        subprocess.run([sys.executable, FIXTURE, verb, "--dir", self.dir, "--mount", mount],
                       check=True, timeout=60)


class FaultServer:
    """The fault server; its HLS streams play a sine of `hz`."""

    def __init__(self, registry, work):
        self.registry = registry
        self.dir = os.path.join(work, "faults")
        self.ready = None
        self.proc = None

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        # Its standard input is a pipe only this process holds, as with Icecast.
        self.proc = self.registry.start([sys.executable, FAULT_SERVER, "--dir", self.dir], "fault-server",
                                        stdin=subprocess.PIPE)
        ready = os.path.join(self.dir, "fault.json")
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, 60, what="the fault server")
        if self.proc.poll() is not None:
            raise RuntimeError("the fault server failed (see logs/fault-server.log)")
        with open(ready) as f:
            self.ready = json.load(f)
        return self

    @property
    def hz(self):
        return self.ready["hz"]

    def url(self, path):
        return self.ready["base"] + path

    def warm_up(self, path):
        """Asks for `path` once in the background, so that an HLS stream's encoder has its
        first segments by the time a player comes."""

        def fetch():
            try:
                urllib.request.urlopen(self.url(path), timeout=30).read()
            except OSError:
                pass

        threading.Thread(target=fetch, daemon=True).start()


class SlowDoor:
    """Accepts on a free port, waits `delay_s`, then relays bytes both ways to `target`."""

    def __init__(self, target_port, delay_s):
        self.target_port = target_port
        self.delay_s = delay_s
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.stopping = threading.Event()
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.sockets.append(client)
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        if self.stopping.wait(self.delay_s):
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=5)
        except OSError:
            client.close()
            return
        upstream.settimeout(None)
        self.sockets.append(upstream)
        threading.Thread(target=self._pump, args=(client, upstream), daemon=True).start()
        self._pump(upstream, client)

    def _pump(self, src, dst):
        try:
            while not self.stopping.is_set():
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.stopping.set()
        for s in [self.server] + self.sockets:
            try:
                s.close()
            except OSError:
                pass


class SilentServer:
    """A listening socket that is never read: connects succeed, no byte ever comes back."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def url(self, path="/never.mp3"):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.sock.close()


def refused_url():
    """An address where nothing listens: a port just taken and released."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return f"http://127.0.0.1:{port}/nothing.mp3"
