"""A private D-Bus session bus for the journeys that meet the desktop's media controls.

dbus-daemon runs as the same ordinary user as the player and the client (a session bus
refuses other users), on a socket in the run's folder; its address goes to the player in
DBUS_SESSION_BUS_ADDRESS. The client is busctl, whose JSON output needs no parsing of
D-Bus's text forms. `Monitor` records the signals a name sends, each line stamped with the
moment it was read, so a journey can time a PropertiesChanged.
"""

import json
import os
import subprocess
import threading
import time

from procs import wait_until

MPRIS_PATH = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"


class SessionBus:
    def __init__(self, registry, work, env):
        self.registry = registry
        self.folder = os.path.join(work, "bus")
        self.env = dict(env)
        self.proc = None
        self.address = None

    def start(self):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        socket_path = os.path.join(self.folder, "socket")
        if os.path.exists(socket_path):
            os.unlink(socket_path)
        self.address = f"unix:path={socket_path}"
        self.proc = self.registry.start(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog", f"--address={self.address}"],
            "dbus-daemon", env=self.env)
        wait_until(lambda: os.path.exists(socket_path) or self.proc.poll() is not None, 10,
                   what="the session bus's socket")
        if self.proc.poll() is not None:
            raise RuntimeError("dbus-daemon did not start (see logs/dbus-daemon.log)")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return self

    def stop(self):
        if self.proc is not None:
            self.registry.stop(self.proc)
            self.proc = None

    # --- busctl
    def busctl(self, *args, check=True, timeout=10):
        result = subprocess.run(["busctl", "--user", *map(str, args)], env=self.env, capture_output=True,
                                text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"busctl {' '.join(map(str, args))} failed: {result.stderr.strip()}")
        return result

    def names(self):
        out = self.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ListNames", "--json=short").stdout
        return json.loads(out)["data"][0]

    def get(self, name, interface, prop):
        """A property's value, in JSON form (a{sv} as a dict of {"type", "data"})."""
        out = self.busctl("get-property", "--json=short", name, MPRIS_PATH, interface, prop).stdout
        return json.loads(out)["data"]

    def set(self, name, interface, prop, signature, value):
        self.busctl("set-property", name, MPRIS_PATH, interface, prop, signature, value)

    def call(self, name, interface, method, *args, check=True, timeout=10):
        """Calls a method; returns (seconds to the answer, the CompletedProcess)."""
        t0 = time.monotonic()
        result = self.busctl("call", name, MPRIS_PATH, interface, method, *args, check=check, timeout=timeout)
        return time.monotonic() - t0, result


def metadata(value):
    """An a{sv} Metadata in JSON form as a plain dict of its values."""
    return {key: v["data"] for key, v in value.items()}


class Monitor:
    """The PropertiesChanged signals one name sends, as (moment read, interface, changed)."""

    def __init__(self, bus, name):
        self.signals = []
        self.lock = threading.Lock()
        self.proc = bus.registry.start(["busctl", "--user", "monitor", "--json=short", name], "busctl-monitor",
                                       env=bus.env, stdout=subprocess.PIPE)
        self.registry = bus.registry
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if message.get("type") != "signal" or message.get("member") != "PropertiesChanged":
                continue
            interface, changed = message["payload"]["data"][0], message["payload"]["data"][1]
            with self.lock:
                self.signals.append((time.monotonic(), interface, changed))

    def wait(self, prop, accept, timeout, since=0.0, what=None):
        """The moment of the first PropertiesChanged after `since` whose `prop` passes
        accept(value in JSON form)."""

        def found():
            with self.lock:
                for moment, _, changed in self.signals:
                    if moment >= since and prop in changed and accept(changed[prop]["data"]):
                        return moment
            return None

        return wait_until(found, timeout, interval=0.02, what=what or f"PropertiesChanged of {prop}")

    def values(self, prop):
        with self.lock:
            return [changed[prop]["data"] for _, _, changed in self.signals if prop in changed]

    def stop(self):
        self.registry.stop(self.proc)
