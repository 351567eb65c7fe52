"""A screen reader's side of the desktop: the accessibility bus and a client on it.

The accessibility bus comes from at-spi2-core's bus launcher on the test's private
session bus, with the `org.a11y.Status` flags set as a screen reader sets them
(IsEnabled, ScreenReaderEnabled), so Qt turns its accessibility bridge on at start. The
client is a11y_client.py (pyatspi), run as a program of its own with that session bus.
"""

import json
import os
import subprocess
import sys
import threading

from procs import wait_until

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_client.py")
APP = "Kestrova"


class ScreenReader:
    def __init__(self, registry, bus):
        self.registry = registry
        self.bus = bus
        # The launcher would also announce its bus on the X root window; the players of
        # other journeys must not find that left behind, so it sees no display.
        self.env = {k: v for k, v in bus.env.items() if k != "DISPLAY"}
        self.launcher = None

    def start(self):
        self.launcher = self.registry.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                            "at-spi-bus-launcher", env=self.env)
        wait_until(lambda: "org.a11y.Bus" in self.bus.names(), 10, what="the accessibility bus launcher")
        for flag in ("IsEnabled", "ScreenReaderEnabled"):
            self.bus.busctl("set-property", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", flag, "b", "true")
        return self

    def stop(self):
        if self.launcher is not None:
            self.registry.stop(self.launcher)
            self.launcher = None

    def run(self, *args, timeout=20):
        result = subprocess.run(["/usr/bin/python3", CLIENT, APP, *map(str, args)], env=self.env,
                                capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise AssertionError(f"a11y_client {' '.join(map(str, args))}: {result.stderr.strip()[-400:]}")
        return result.stdout

    def tree(self):
        return json.loads(self.run("tree"))

    def find(self, role, name=None, tree=None):
        for node in tree if tree is not None else self.tree():
            if node["role"] == role and (name is None or node["name"] == name):
                return node
        return None

    def action(self, role, name, action):
        self.run("action", role, name, action)

    def set_value(self, role, name, value):
        self.run("set-value", role, name, value)

    def watch(self, role):
        return Watch(self, role)


class Watch:
    """The events of objects of one role, as they come: (moment, type, name), and with
    their values (moment, type, value)."""

    def __init__(self, reader, role):
        self.proc = reader.registry.start(["/usr/bin/python3", CLIENT, APP, "watch", role], "a11y-watch",
                                          env=reader.env, stdout=subprocess.PIPE)
        self.registry = reader.registry
        self.events = []
        self.values = []
        self.lock = threading.Lock()
        self.ready = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()
        wait_until(self.ready.is_set, 20, what="the accessibility event watch to listen")

    def _run(self):
        for line in self.proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event["event"] == "ready":
                self.ready.set()
                continue
            with self.lock:
                self.events.append((event["t"], event["event"], event["name"]))
                self.values.append((event["t"], event["event"], event.get("data", "")))

    def since(self, moment):
        with self.lock:
            return [e for e in self.events if e[0] >= moment]

    def values_since(self, moment):
        with self.lock:
            return [e for e in self.values if e[0] >= moment]

    def stop(self):
        self.registry.stop(self.proc)
