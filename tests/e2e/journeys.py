#!/usr/bin/python3
"""The player's end-to-end journeys: the real kestrova-player on a private desktop.

    journeys.py --player PATH --work DIR [--docs DIR] [NAME-FILTER ...]

Starts Xvfb, openbox and tint2 (desktop.py) and Icecast with three tone mounts
(stations.py), then runs each journey against fresh copies of the player, driving it
with xdotool as a person would and checking what a person would see (the screen) and
hear (each player plays to a private PulseAudio server with a null sink, soundserver.py,
whose sink is recorded). A few journeys bring more of a desktop: a tray that comes and
goes (tint2 stopped and started), a Wayland compositor (weston, headless). Prints one line per journey and then
"N passed, N failed"; exits 1 when any journey failed. Everything started is ended by
PID, also when a check fails; run.sh adds a last sweep for a harness that died.
With --docs, the README's screenshots are written to DIR.
"""

import argparse
import json
import os
import pwd
import re
import signal
import stat
import subprocess
import sys
import time
import traceback
import urllib.parse

import a11y
import audio
import damage
import desktop as desktop_mod
import player as player_mod
import sessionbus
import soundserver
import stations
from audio import SINE_RMS, db
from player import BAR_RGB, WHITE, Player, white
from procs import Registry, voluntary_switches, wait_until
from textreader import TextReader

BANNER_START = "    <<<<  Kestrova Player       <<<<  "  # the banner's fixed first 38 characters
CONNECTING = [">   <", ">>  <", ">> <<"]

JOURNEYS = []


def journey(title):
    def register(fn):
        JOURNEYS.append((title, fn))
        return fn

    return register


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def parse_time(text):
    """Seconds shown by an "mm:ss" readout, or None for any other text."""
    if text and len(text) == 5 and text[2] == ":" and (text[:2] + text[3:]).isdigit():
        return int(text[:2]) * 60 + int(text[3:])
    return None


class Suite:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.registry = Registry(self.work)
        self.desktop = desktop_mod.Desktop(self.registry, self.work)
        self.icecast = stations.Icecast(self.registry, self.work)
        self.faults = None  # the fault server, started by the first journey that needs it
        self.reader = TextReader()
        self.players = []
        self.cleanups = []
        self.notes = []
        self.shots = os.path.join(self.work, "shots")
        os.makedirs(self.shots, exist_ok=True)

    def start(self):
        self.desktop.start()
        self.icecast.start()

    def fault_server(self):
        if self.faults is None:
            self.faults = stations.FaultServer(self.registry, self.work).start()
        return self.faults

    def player(self, name):
        p = Player(self.desktop, self.registry, self.work, name, self.args.player, self.reader)
        self.players.append(p)
        return p

    def note(self, text):
        """A figure worth reporting, printed under the journey's result."""
        self.notes.append(text)

    def later(self, fn):
        """Runs `fn` when the current journey ends, whatever its outcome."""
        self.cleanups.append(fn)

    def end_journey(self):
        for p in self.players:
            p.kill()
        self.players = []
        for fn in reversed(self.cleanups):
            try:
                fn()
            except Exception:
                traceback.print_exc()
        self.cleanups = []
        self.desktop.move_pointer(700, 300)

    def shot(self, name, image, scale=1, transparent_desktop=False):
        """Saves a screenshot among the run's artefacts and, with --docs, for the README."""
        path = os.path.join(self.shots, name)
        image.save_png(path, scale, transparent=desktop_mod.DESKTOP_RGB if transparent_desktop else None)
        if self.args.docs:
            os.makedirs(self.args.docs, exist_ok=True)
            with open(path, "rb") as src, open(os.path.join(self.args.docs, name), "wb") as dst:
                dst.write(src.read())

    # --- what the analyser shows
    def bar_heights(self, p, origin=None):
        """Per bar (12), the height of the BarColor run standing on the bottom row."""
        image = p.analyser(origin)
        heights = []
        for i in range(12):
            x = 7 * i + 3
            h = 0
            while h < image.height and image.pixel(x, image.height - 1 - h) == BAR_RGB:
                h += 1
            heights.append(h)
        return heights

    def tone_bar(self, p, mount, origin=None):
        """The analyser stands one tall bar at the mount's tone and only low ones elsewhere."""
        heights = self.bar_heights(p, origin)
        bar = stations.bar_of(mount)
        others = [h for i, h in enumerate(heights) if i != bar]
        return heights[bar] >= 8 and max(others) <= 3 and heights

    def wait_tone(self, p, mount, timeout=20):
        hz = stations.hz_of(mount)
        wait_until(lambda: p.listener.hears(hz), timeout, interval=0.05,
                   what=f"the captured audio to carry {mount}'s {hz:.1f} Hz tone")


# ---------------------------------------------------------------- what a person sees
def watch_readout(s, p, until, timeout, what):
    """Readout texts in the order shown (repeats and unreadable frames dropped) until
    until(texts) holds; returns the texts."""
    texts = []
    origin = p.origin()
    deadline = time.monotonic() + timeout
    while True:
        text = p.readout(origin)
        if text is not None and (not texts or texts[-1] != text):
            texts.append(text)
            if until(texts):
                return texts
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}; the readout showed {texts[-12:]}")
        time.sleep(0.005)


def check_counts_seconds(s, p, span_s=4.0):
    """The play time advances with the wall clock: about one per real second."""
    samples = []
    origin = p.origin()
    end = time.monotonic() + span_s
    while time.monotonic() < end:
        value = parse_time(p.readout(origin))
        if value is not None:
            samples.append((time.monotonic(), value))
        time.sleep(0.05)
    check(len(samples) > 10, "the readout showed no play time while playing")
    values = [v for _, v in samples]
    check(values == sorted(values), f"the play time went backwards: {values}")
    elapsed = samples[-1][0] - samples[0][0]
    advanced = values[-1] - values[0]
    check(abs(advanced - elapsed) <= 1.5, f"the play time advanced {advanced} s in {elapsed:.1f} s of wall time")
    return values[-1]


def wait_playing(s, p, mount):
    """The readout reaches the play time, the tone sounds and stands on its bar."""
    watch_readout(s, p, lambda t: parse_time(t[-1]) is not None, 20, f"the play time of {mount}")
    s.wait_tone(p, mount)
    check(wait_until(lambda: s.tone_bar(p, mount), 5, interval=0.05),
          f"the analyser shows no tall bar {stations.bar_of(mount)} for {mount}: {s.bar_heights(p)}")


def no_signal(s, p):
    return s.reader.read(p.analyser(), white) == "No signal"


def task_button(s):
    """tint2's task bar shows a button (for any window that does not skip it)."""
    panel = s.desktop.grab(0, desktop_mod.SCREEN_H - desktop_mod.PANEL_H, desktop_mod.SCREEN_W, desktop_mod.PANEL_H)
    return panel.count(lambda c: c == desktop_mod.TASK_RGB) > 100


def wait_state(s, p, on_top, in_tray, task_bar=None):
    """Waits for the window's stacking and task-bar state and the tray icon to agree
    with the two modes, and, when task_bar is given, for tint2's task bar to show a
    button for the player (True) or none (False).

    tint2 17 reads its task list again only when the window manager's client list
    changes: it drops a window that starts skipping the task bar, but does not notice
    one that stops. Its task bar is therefore asked only where it can know."""

    def agrees():
        st = s.desktop.net_wm_state(p.window)
        return (("_NET_WM_STATE_ABOVE" in st) == on_top
                and ("_NET_WM_STATE_SKIP_TASKBAR" in st) == in_tray
                and (p.tray_icon() is not None) == in_tray
                and (task_bar is None or task_button(s) == task_bar))

    if not wait_until(agrees, 10, interval=0.05):
        p.check_alive()
        st = s.desktop.net_wm_state(p.window)
        raise AssertionError(
            f"wanted on top {on_top}, in the tray {in_tray}, task button {task_bar}; the window's state is "
            f"{sorted(st)}, tray icon {'shown' if p.tray_icon() else 'absent'}, "
            f"task button {'shown' if task_button(s) else 'absent'}")


def gauge_bars(p):
    """Colours of the five gauge bars' bottom pixels, left to right."""
    gx, gy, gw, gh = player_mod.GAUGE
    image = p.grab(player_mod.GAUGE)
    return [image.pixel(4 * k - 2, gh - 1) for k in range(1, 6)]


def steady_tone(p, hz, reads=3):
    """The tone's RMS over a few successive windows, or None while it still moves."""
    values = []
    for _ in range(reads):
        values.append(p.listener.tone(hz)[0])
        time.sleep(0.12)
    low, high = min(values), max(values)
    if high == 0:
        return 0.0
    return values[-1] if db(high / max(low, 1e-9)) < 0.5 else None


# ---------------------------------------------------------------- 1
@journey("first start: top left, on top, shaped, in the tray, banner, idle animation")
def first_start(s):
    p = s.player("first")
    check(p.settings() is None, "the fresh folder already holds a settings file")
    p.spawn()
    # The readout at the top left, read from the moment the process exists. "Tarvik"
    # stays only until the status timer's first tick, 150 ms after the timer was made
    # during start-up: it shows when the window is painted before that tick, which a
    # loaded machine may not manage. Whatever shows first must be "Tarvik" or the
    # banner's very first positions, and the banner must then scroll in order.
    x, y, w, h = player_mod.READOUT
    frames = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and len(frames) < 22:
        image = s.desktop.grab(x, y, w, h)
        if image.pixel(0, 0) == (0, 0, 0):  # the label's black: the window is painted
            if s.reader.shows(image, white, "Tarvik"):
                text = "Tarvik"
            else:
                text = s.reader.read(image, white)
            if text is not None and (not frames or frames[-1] != text):
                frames.append(text)
        if p.proc.poll() is not None:
            p.check_alive()
        time.sleep(0.002)
    expected = []
    for pos in range(1, 36):
        text = BANNER_START[pos - 1 : pos + 3].strip()
        if not expected or expected[-1] != text:
            expected.append(text)
    check(frames, "the readout never showed at the top left")
    if frames[0] == "Tarvik":
        shown = frames[1:]
    else:
        s.note(f"'Tarvik' was not painted before the first tick; the readout opened with {frames[0]!r}")
        check(frames[0] in expected[:2], f"the readout opened with {frames[0]!r}, neither 'Tarvik' nor the banner's start")
        shown = frames
    start = expected.index(shown[0]) if shown and shown[0] in expected[:2] else 0
    check(shown == expected[start : start + len(shown)] and len(shown) >= 15,
          f"the banner did not scroll as written: {shown} against {expected[start:start + len(shown)]}")

    p.window = wait_until(p._find_window, 10, what="the player's window")
    g = s.desktop.geometry(p.window)
    check(g == (0, 0, player_mod.WINDOW_W, player_mod.WINDOW_H), f"the window is at {g}, not 202x122 at 0,0")
    wait_state(s, p, on_top=True, in_tray=True, task_bar=False)
    check(s.desktop.shape_extents(p.window) == (0, 0, player_mod.OUTLINE_W, player_mod.OUTLINE_H),
          f"the window's shape is {s.desktop.shape_extents(p.window)}, not the outline's 201x112")
    # Outside the outline the desktop shows through; inside, the skin.
    for px, py in [(201, 5), (170, 43), (195, 100), (5, 111), (80, 111), (60, 112), (5, 121)]:
        check(s.desktop.pixel(px, py) == desktop_mod.DESKTOP_RGB,
              f"({px},{py}) lies outside the outline but shows {s.desktop.pixel(px, py)}")
    for px, py in [(0, 0), (200, 42), (169, 43), (118, 107), (40, 111), (79, 111)]:
        check(s.desktop.pixel(px, py) != desktop_mod.DESKTOP_RGB, f"({px},{py}) lies inside the outline but shows the desktop")

    ix, iy, iw, ih = s.desktop.geometry(p.tray_icon())
    picture = s.desktop.grab(ix, iy, iw, ih)
    check(picture.count(lambda c: c != desktop_mod.PANEL_RGB) > iw * ih // 4, "the tray icon's place shows no picture")

    # The idle animation: twelve blocks on the bottom row; the one or two raised in
    # white two rows higher leave a gap below them, and they move along.
    raised = set()
    deadline = time.monotonic() + 6
    while time.monotonic() < deadline and len(raised) < 6:
        image = p.analyser((0, 0))
        up = [k for k in range(12) if all(image.pixel(7 * k + 2 + c, 23) == WHITE for c in range(5))]
        base = [k for k in range(12) if all(image.pixel(7 * k + 2 + c, 25) == BAR_RGB for c in range(5))]
        if 1 <= len(up) <= 2 and sorted(base + up) == list(range(12)):
            if not raised:
                s.shot("idle.png", p.grab_window((0, 0)), scale=3, transparent_desktop=True)
            raised.update(up)
        time.sleep(0.03)
    check(len(raised) >= 6, f"the idle animation's raised blocks visited only {sorted(raised)}")


# ---------------------------------------------------------------- 2
@journey("ON with a mount as the argument: connecting frames, play time, bars, the tone")
def play_argument(s):
    mount = "/first.mp3"
    # The door holds the connection 1.6 s before it lets it through to Icecast, so the
    # three connecting frames (400 ms each) all get their turn.
    door = stations.SlowDoor(s.icecast.ready["port"], 1.6)
    s.later(door.close)
    p = s.player("argument").start(f"http://127.0.0.1:{door.port}{mount}")
    check(p.listener.silent(), "the player makes sound before ON")
    p.click_on()
    texts = watch_readout(s, p, lambda t: parse_time(t[-1]) is not None, 20, "the play time")
    connecting = texts[:-1]
    check(connecting and connecting[0] == CONNECTING[0], f"the readout did not start with '>   <': {texts}")
    check(all(t == CONNECTING[i % 3] for i, t in enumerate(connecting)) and len(connecting) >= 3,
          f"the connecting frames did not cycle in order: {connecting}")
    s.wait_tone(p, mount)
    check_counts_seconds(s, p)
    heights = wait_until(lambda: s.tone_bar(p, mount), 5, interval=0.05)
    check(heights, f"the analyser shows no tall bar {stations.bar_of(mount)} for the tone: {s.bar_heights(p)}")
    at, total = p.listener.tone(stations.hz_of(mount))
    check(abs(db(total / SINE_RMS)) < 1.5, f"the tone plays at {db(total / SINE_RMS):+.1f} dB of the source")

    # Another address while a stream plays: the tone stops, the music comes. The
    # README's picture is taken then.
    hz = stations.hz_of(mount)
    p.open_url(s.icecast.url(stations.MUSIC))
    watch_readout(s, p, lambda t: parse_time(t[-1]) is not None, 20, "the play time of the music")
    wait_until(lambda: (lambda at_total: at_total[1] > SINE_RMS / 4 and at_total[0] < 0.1 * at_total[1])(
        p.listener.tone(hz)), 10, interval=0.05, what="the music to replace the tone")
    p.park_pointer()
    # The README's picture: the liveliest analyser of a couple of seconds.
    best, best_lit = None, 0
    end = time.monotonic() + 2.5
    while time.monotonic() < end:
        origin = p.origin()
        heights = s.bar_heights(p, origin)
        if sum(heights) > best_lit and parse_time(p.readout(origin)) is not None:
            best, best_lit = p.grab_window(origin), sum(heights)
        time.sleep(0.03)
    check(best is not None and best_lit > 24, "the analyser shows nothing of the music")
    s.shot("playing.png", best, scale=3, transparent_desktop=True)


# ---------------------------------------------------------------- 3
@journey("volume gauge: left and right presses light the bars and step the level")
def volume(s):
    mount = "/first.mp3"
    hz = stations.hz_of(mount)
    p = s.player("volume").start(s.icecast.url(mount))
    p.click_on()
    s.wait_tone(p, mount)
    p.park_pointer()
    lit = gauge_bars(p)  # the gauge starts fully lit
    reference = wait_until(lambda: steady_tone(p, hz), 5, what="a steady tone level")
    check(abs(db(reference / SINE_RMS)) < 1.5, f"level 5 plays at {db(reference / SINE_RMS):+.1f} dB of the source")

    def lit_bars():
        now = gauge_bars(p)
        count = sum(1 for k in range(5) if now[k] == lit[k])
        return count if all(now[k] == lit[k] for k in range(count)) else None

    gauge = player_mod.centre((3, 63, 22, 75))
    # (button, double click, level after): down to 0 and once more, up to 5 and once
    # more, and a double click, whose two presses count as two steps.
    steps = [(3, False, 4), (3, False, 3), (3, False, 2), (3, False, 1), (3, False, 0), (3, False, 0),
             (1, False, 1), (1, False, 2), (1, False, 3), (1, True, 5), (1, False, 5)]
    for button, double, level in steps:
        p.hover(*gauge)
        if double:
            s.desktop.xdotool("click", "--repeat", 2, "--delay", 60, button)
        else:
            s.desktop.xdotool("click", button)
        got = wait_until(lambda: lit_bars() == level, 5)
        check(got, f"after a {'double ' if double else ''}{'left' if button == 1 else 'right'} press the gauge "
                   f"lights {lit_bars()} bars, not {level}")
        if level == 0:
            wait_until(p.listener.silent, 5, interval=0.05, what="silence at level 0")
            continue
        want = db((level / 5) ** 3)  # the engine's gain is (volume / 100) cubed
        tolerance = 1.5 if level >= 2 else 3.0
        heard = wait_until(lambda: (lambda v: v is not None and abs(db(v / reference) - want) <= tolerance and v)(
            steady_tone(p, hz)), 5, interval=0.01)
        check(heard, f"level {level} plays at {db(p.listener.tone(hz)[0] / reference):+.1f} dB, not {want:+.1f} dB")
        # The pointer stays over the gauge: the clicks come from one place, as a person's would.


# ---------------------------------------------------------------- 4
@journey("Open URL...: cancel changes nothing, a bad address gives n/a and silence, another mount plays")
def open_url(s):
    first, second = "/first.mp3", "/second.ogg"
    p = s.player("openurl").start(s.icecast.url(first))
    p.click_on()
    wait_playing(s, p, first)

    menu = p.open_menu()
    menu.choose("Open URL...")
    dialog = p.wait_dialog(player_mod.CAPTION)
    p.wait_focus(dialog)
    s.desktop.xdotool("key", "Escape")
    wait_until(lambda: not s.desktop.is_viewable(dialog), 5, what="Escape to close the dialog")
    check(p.listener.hears(stations.hz_of(first)), "cancelling the dialog stopped the stream")
    check(parse_time(p.readout()) is not None, f"cancelling the dialog changed the readout to {p.readout()!r}")

    # Icecast answers 404 for a mount it does not have.
    p.open_url(s.icecast.url("/missing.mp3"))
    watch_readout(s, p, lambda t: t[-1] == "n/a", 20, "'n/a'")
    wait_until(p.listener.silent, 5, interval=0.05, what="silence after the failed connect")
    p.park_pointer()
    before = p.analyser().key()
    time.sleep(1.0)
    check(p.readout() == "n/a", f"the readout left 'n/a' for {p.readout()!r}")
    check(p.analyser().key() == before, "the analyser changed after the failed connect")
    check(p.listener.silent(), "the player is not silent after the failed connect")

    p.open_url(s.icecast.url(second))
    wait_playing(s, p, second)
    at, total = p.listener.tone(stations.hz_of(first))
    check(at < 0.05 * total, "the first mount's tone still sounds")


# ---------------------------------------------------------------- 5
# The player's option for tests (--test-time-scale) turns its minute of reconnecting into
# 12 s: room enough for the short drop, and no minute to wait out.
SERVER_STOPS_TIME_SCALE = 0.2


@journey("the server stops: back for itself when the source returns; gone for good, 'No signal' once and '00:00'; ON again after it is back plays again")
def server_stops(s):
    mount = "/third.mp3"
    # The address after the option is still the station's.
    limit_s = 60 * SERVER_STOPS_TIME_SCALE
    p = s.player("serverstop").start(f"--test-time-scale={SERVER_STOPS_TIME_SCALE:g}", s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    p.park_pointer()

    # A short drop: nobody clicks, the player connects again once the source is back.
    s.icecast.control("stop-source", mount)
    s.later(lambda: s.icecast.control("start-source", mount))
    # The buffer plays out first: only a player that connects again sounds after it.
    wait_until(p.listener.silent, 20, interval=0.05, what="silence once the buffer ran out")
    time.sleep(3)
    s.icecast.control("start-source", mount)
    back = time.monotonic()
    wait_playing(s, p, mount)
    print(f"     the tone again {time.monotonic() - back:.1f} s after the source came back")
    check(not no_signal(s, p), "'No signal' during a short drop")

    # Gone for good: the player gives up its limit after its audio ran out, and not before.
    s.icecast.control("stop-source", mount)
    wait_until(p.listener.silent, 20, interval=0.05, what="silence once the buffer ran out")
    dry = time.monotonic()
    wait_until(lambda: no_signal(s, p), limit_s + 10, interval=0.02, what="'No signal' in the analyser")
    gave_up = time.monotonic() - dry
    s.note(f"'No signal' {gave_up:.1f} s after the audio ran out (limit {limit_s:g} s)")
    check(gave_up > limit_s - 2, f"'No signal' {gave_up:.1f} s after the audio ran out, before the {limit_s:g} s limit")
    wait_until(lambda: p.readout() == "00:00", 5, what=f"'00:00' in the readout (it shows {p.readout()!r})")
    wait_until(p.listener.silent, 3, interval=0.05, what="silence after the server stopped")
    # One frame and no more: the picture and the readout stay as they are.
    shown = p.analyser().key()
    s.shot("no-signal.png", p.grab_window(), scale=3, transparent_desktop=True)
    deadline = time.monotonic() + 1.5
    while time.monotonic() < deadline:
        check(p.analyser().key() == shown, "the analyser was drawn again after 'No signal'")
        check(p.readout() == "00:00", f"the readout left '00:00' for {p.readout()!r}")
        time.sleep(0.05)

    s.icecast.control("start-source", mount)
    p.click_on()
    wait_playing(s, p, mount)
    check(not no_signal(s, p), "'No signal' stayed after playing again")
    check_counts_seconds(s, p, span_s=3.0)


# ---------------------------------------------------------------- 6
@journey("menu: stay on top, tray mode, the tray icon's menu, About, Terminate saves, the next start restores")
def menu_and_settings(s):
    p = s.player("settings").start()
    wait_state(s, p, on_top=True, in_tray=True, task_bar=False)
    menu = p.open_menu()
    check(menu.checked("Display in system tray") and menu.checked("Stay on top"),
          "the menu does not check 'Display in system tray' and 'Stay on top' at a first start")
    x0, y0 = p.origin()
    right, bottom = max(x0 + player_mod.WINDOW_W, menu.x + menu.w), max(y0 + player_mod.WINDOW_H, menu.y + menu.h)
    s.shot("menu.png", s.desktop.grab(x0, y0, right - x0, bottom - y0), scale=2, transparent_desktop=True)
    menu.choose("Stay on top")
    wait_state(s, p, on_top=False, in_tray=True)
    menu = p.open_menu()
    check(not menu.checked("Stay on top") and menu.checked("Display in system tray"), "the check marks do not follow")
    menu.choose("Stay on top")
    wait_state(s, p, on_top=True, in_tray=True)

    p.open_menu().choose("Display in system tray")
    wait_state(s, p, on_top=True, in_tray=False)
    menu = p.open_menu()
    check(not menu.checked("Display in system tray"), "'Display in system tray' stays checked")
    menu.choose("Display in system tray")
    wait_state(s, p, on_top=True, in_tray=True, task_bar=False)

    # The tray icon: a right press opens the same menu at the pointer, as near as the
    # screen above the panel allows.
    menu = p.open_tray_menu()
    px, py = s.desktop.pointer()
    px, py = min(px, desktop_mod.SCREEN_W), min(py, desktop_mod.SCREEN_H - desktop_mod.PANEL_H)
    check(menu.x - 2 <= px <= menu.x + menu.w + 2 and menu.y - 2 <= py <= menu.y + menu.h + 2,
          f"the tray icon's menu at {(menu.x, menu.y, menu.w, menu.h)} is not at the pointer {(px, py)}")
    menu.choose("About")
    about = p.wait_dialog("Kestrova", size=(273, 193))
    p.wait_focus(about)
    time.sleep(0.3)  # its first paint
    s.shot("about.png", s.desktop.grab(*s.desktop.frame_geometry(about)))
    s.desktop.xdotool("key", "Return")
    wait_until(lambda: not s.desktop.is_viewable(about), 5, what="Enter to close the About box")

    # The choices to keep: off the tray (from the icon's own menu), not on top, moved.
    p.open_tray_menu().choose("Display in system tray")
    wait_state(s, p, on_top=True, in_tray=False)
    p.open_menu().choose("Stay on top")
    wait_state(s, p, on_top=False, in_tray=False)
    ox, oy = p.origin()
    p.drag(player_mod.SKIN_SPOT, 230 - ox, 170 - oy)
    wait_until(lambda: p.origin() == (230, 170), 5, what=f"the window to move to (230, 170); it is at {p.origin()}")
    p.terminate()
    check(p.proc.returncode == 0, f"the player exited with status {p.proc.returncode}")
    saved = p.settings()
    check(saved == {"Tray": "0", "StayOnTop": "0", "Left": "230", "Top": "170"}, f"the settings file holds {saved}")

    p.start()
    check(p.origin() == (230, 170), f"the next start opened the window at {p.origin()}, not (230, 170)")
    time.sleep(1.0)  # a tray icon or task-bar state would have come by now
    wait_state(s, p, on_top=False, in_tray=False, task_bar=True)
    menu = p.open_menu()
    check(not menu.checked("Display in system tray") and not menu.checked("Stay on top"),
          "the restored modes are not reflected by the menu's check marks")
    menu.choose("Display in system tray")
    wait_state(s, p, on_top=False, in_tray=True, task_bar=False)
    # "Terminate" from the tray icon's own menu: the icon goes while its menu runs.
    menu = p.open_tray_menu()
    menu.choose("Terminate")
    p.wait_exit(10)
    check(p.proc.returncode == 0, f"the player exited with status {p.proc.returncode}")
    saved = p.settings()
    check(saved == {"Tray": "1", "StayOnTop": "0", "Left": "230", "Top": "170"}, f"the settings file holds {saved}")


# ---------------------------------------------------------------- 7
def follow_pointer(s, p, target, what):
    """Waits up to 5 s for the window manager's move to bring the window's origin to
    `target`. On a busy machine the move may begin only after the pointer has stopped (the
    press reaches the player, the player hands the move over, the window manager takes the
    pointer), and a move follows the pointer's next motion: the pointer is nudged a pixel
    and back now and then, as a hand that never holds quite still does."""
    deadline = time.monotonic() + 5
    while p.origin() != target:
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after 5 s waiting for {what}; the window is at {p.origin()}, "
                                 f"not {target}")
        time.sleep(0.1)
        x, y = s.desktop.pointer()
        s.desktop.move_pointer(x + 1, y)
        s.desktop.move_pointer(x, y)


@journey("moving: the skin drags the window, the displays start the window manager's move, "
         "clicks outside the outline reach the window below")
def moving(s):
    p = s.player("moving").start()
    for dx, dy in [(150, 100), (-40, 37)]:
        ox, oy = p.origin()
        p.drag(player_mod.SKIN_SPOT, dx, dy)
        wait_until(lambda: p.origin() == (ox + dx, oy + dy), 5,
                   what=f"the skin drag to move the window by ({dx}, {dy}); it went from {(ox, oy)} to {p.origin()}")

    # The displays hand the move to openbox: the window follows the pointer, and
    # Escape, which only the window manager's move knows, puts it back.
    for name, spot in [("readout", (174, 32)), ("analyser", (48, 92))]:
        ox, oy = p.origin()
        p.press(*spot)
        try:
            p.move_by(60, 40)
            follow_pointer(s, p, (ox + 60, oy + 40), f"a press on the {name} to move the window with the pointer")
            s.desktop.xdotool("key", "Escape")
            wait_until(lambda: p.origin() == (ox, oy), 5,
                       what=f"Escape to cancel the window manager's move from the {name}; it is at {p.origin()}")
        finally:
            p.release()
        p.press(*spot)
        try:
            p.move_by(-30, 25)
            follow_pointer(s, p, (ox - 30, oy + 25), f"the move from the {name} to follow the pointer")
        finally:
            p.release()
        wait_until(lambda: p.origin() == (ox - 30, oy + 25), 5,
                   what=f"the move from the {name} to end at {(ox - 30, oy + 25)}; it is at {p.origin()}")

    # A window below: xev reports the button presses that reach it.
    log = os.path.join(s.work, "logs", "xev.out")
    out = open(log, "w")
    xev = s.registry.start(["stdbuf", "-oL", "xev", "-event", "button", "-geometry", "320x240+300+250"],
                           "xev", env=s.desktop.env, stdout=out)
    out.close()
    s.later(lambda: s.registry.stop(xev))

    def xev_window():
        for wid, name, cls, x, y, w, h in s.desktop.tree():
            if name == '"Event Tester"' and w == 320 and s.desktop.is_viewable(wid):
                return wid, x, y
        return None

    _, ex, ey = wait_until(xev_window, 10, what="xev's window")
    ox, oy = p.origin()
    p.drag(player_mod.SKIN_SPOT, ex + 20 - ox, ey + 20 - oy)
    wait_until(lambda: p.origin() == (ex + 20, ey + 20), 5, what="the player to lie over xev's window")
    ox, oy = ex + 20, ey + 20
    background = s.desktop.pixel(ex + 315, ey + 235)  # xev's own, far from the player

    def presses():
        with open(log) as f:
            return f.read().count("ButtonPress event")

    for x, y in [(195, 100), (60, 116), (201, 20)]:
        check(s.desktop.pixel(ox + x, oy + y) == background,
              f"({x},{y}) of the player, outside its outline, does not show the window below")
        count = presses()
        s.desktop.move_pointer(ox + x, oy + y)
        s.desktop.xdotool("click", 1)
        wait_until(lambda: presses() > count, 5, what=f"a click at ({x},{y}), outside the outline, to reach xev")
    count = presses()
    p.click(*player_mod.SKIN_SPOT)
    time.sleep(0.5)
    check(presses() == count, "a click on the skin went through to the window below")


# ---------------------------------------------------------------- 8
@journey("closing while a connect hangs on a server that never answers ends the program at once")
def close_while_connecting(s):
    server = stations.SilentServer()
    s.later(server.close)
    for how in ("menu", "window manager"):
        p = s.player("hang-" + how.split()[0]).start(server.url())
        p.click_on()
        # The connect hangs: the animation runs through a full cycle and more.
        watch_readout(s, p, lambda t: len(t) >= 5, 10, "the connecting animation")
        check(p.alive(), "the player died while connecting")
        if how == "menu":
            seconds = p.terminate()
        else:
            s.desktop.xdotool("windowactivate", "--sync", p.window)
            s.desktop.xdotool("key", "alt+F4")
            t0 = time.monotonic()
            p.wait_exit(10)
            seconds = time.monotonic() - t0
        s.note(f"closed through the {how} in {seconds:.2f} s")
        check(seconds < 1.0, f"closing through the {how} while connecting took {seconds:.2f} s")
        check(p.settings() is not None, "the close wrote no settings file")


# ---------------------------------------------------------------- timed by ear
def timed_click(s, p, button=1):
    """Clicks where the pointer stands; returns the capture's Timeline, started at the
    click."""
    timeline = p.listener.timeline()
    s.desktop.xdotool("click", button)
    return timeline


def settled_from(levels, holds):
    """The first block from which holds(level) is true of every block to the window's
    end, or None when even the last block fails it."""
    k = len(levels)
    while k > 0 and holds(levels[k - 1]):
        k -= 1
    return k if k < len(levels) else None


def heard_after_click(timeline, block):
    """Seconds from the click to the moment block number `block` after it was heard."""
    frame = timeline.start_frames + block * round(audio.RATE * audio.BLOCK_S)
    moment = timeline.heard_at(frame)
    check(moment is not None, "the capture stopped growing while it was timed")
    return moment - timeline.start


# ---------------------------------------------------------------- 9
@journey("a steady tone stands as a steady bar: eight frames of the analyser 130 ms apart")
def steady_bar(s):
    mount = "/first.mp3"
    bar = stations.bar_of(mount)
    p = s.player("steadybar").start(s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    p.park_pointer()
    origin = p.origin()
    frames = []
    for _ in range(8):
        frames.append(s.bar_heights(p, origin))
        time.sleep(0.13)
    tone = [heights[bar] for heights in frames]
    # The row above a bar that shrank keeps its colour for a tick, so one pixel either
    # way is the drawing's own; a spectrum read as silence drops the bar to the floor.
    middle = sorted(tone)[len(tone) // 2]
    s.note(f"bar {bar} over eight frames: {tone}")
    check(middle >= 8 and all(abs(h - middle) <= 1 for h in tone),
          f"the steady tone's bar {bar} stood {tone} px tall in eight frames 130 ms apart")


# ---------------------------------------------------------------- 10
@journey("a press on the volume gauge is heard within 0.3 s, down a step and up again")
def volume_heard(s):
    mount = "/first.mp3"
    hz = stations.hz_of(mount)
    p = s.player("volumeheard").start(s.icecast.url(mount))
    p.click_on()
    s.wait_tone(p, mount)
    p.hover(*player_mod.centre((3, 63, 22, 75)))
    wait_until(lambda: steady_tone(p, hz), 5, what="a steady tone level")
    block = round(audio.RATE * audio.BLOCK_S)
    for button, level_from, level_to in [(3, 5, 4), (1, 4, 5)]:
        timeline = timed_click(s, p, button)
        try:
            # 0.2 s before the click for the old level, 1 s after it for the new one.
            levels = p.listener.block_levels(timeline.start_frames - 20 * block, 1.2)
        finally:
            timeline.stop()
        before, after = levels[:20], levels[20:]
        old = sorted(before)[10]
        new = old * (level_to / level_from) ** 3  # the engine's gain is (volume / 100) cubed
        # A block is the new level's once it lies nearer it than the old one, in dB.
        halfway = db(old) + (db(new) - db(old)) / 2
        k = settled_from(after, (lambda v: db(v) < halfway) if new < old else (lambda v: db(v) > halfway))
        change = f"level {level_from} to {level_to}"
        check(k is not None, f"{change}: the level never settled past {halfway:+.1f} dB in 1 s: "
                             f"{[round(db(v), 1) for v in after[::5]]}")
        tail = sorted(after[-20:])[10]
        check(abs(db(tail / new)) < 1.5, f"{change}: the level went to {db(tail / old):+.1f} dB, "
                                         f"not {db(new / old):+.1f} dB")
        seconds = heard_after_click(timeline, k)
        s.note(f"{change} heard {seconds:.3f} s after the click")
        check(seconds <= 0.3, f"{change} was heard {seconds:.2f} s after the click")


# ---------------------------------------------------------------- 11
@journey("ON while a stream plays silences it within 0.3 s, then the new connect plays")
def on_while_playing(s):
    mount = "/first.mp3"
    # The door holds each connection 1.6 s: the new stream cannot sound within the second
    # after the click in which the old one must fall silent.
    door = stations.SlowDoor(s.icecast.ready["port"], 1.6)
    s.later(door.close)
    p = s.player("onagain").start(f"http://127.0.0.1:{door.port}{mount}")
    p.click_on()
    wait_playing(s, p, mount)
    p.light_up(player_mod.ON_BUTTON, "the ON button")
    timeline = timed_click(s, p)
    try:
        levels = p.listener.block_levels(timeline.start_frames, 1.0)
    finally:
        timeline.stop()
    k = settled_from(levels, lambda v: v < audio.SILENCE_RMS)
    check(k is not None, f"the old stream still sounded 1 s after ON: {[round(v) for v in levels[::5]]}")
    seconds = heard_after_click(timeline, k)
    s.note(f"silent {seconds:.3f} s after the click")
    check(seconds <= 0.3, f"the old stream fell silent {seconds:.2f} s after ON")
    wait_playing(s, p, mount)


# ---------------------------------------------------------------- 12
def wait_taskbar_entry(s, p, shown, what):
    """Waits until the window manager lists the player for task bars (shown) or lists
    it as skipping them. tint2 cannot be asked: it may not be running, and it never
    notices a window that stops skipping the task bar."""
    if not wait_until(lambda: s.desktop.in_taskbar(p.window) == shown, 10, interval=0.05):
        p.check_alive()
        raise AssertionError(f"{what}: the window's state is {sorted(s.desktop.net_wm_state(p.window))}, "
                             f"{'' if p.window in s.desktop.client_list() else 'not '}in the client list")


@journey("no tray host: tray mode keeps the task-bar entry; a tray that comes takes the icon and the entry, "
         "its double-click restores a minimised window; a tray that goes gives the entry back")
def tray_host_comes_and_goes(s):
    s.desktop.stop_panel()
    s.later(s.desktop.ensure_panel)
    p = s.player("notray").start()  # no settings file: tray mode on
    wait_taskbar_entry(s, p, True, "tray mode without a tray host took the task-bar entry")
    time.sleep(1.5)  # whatever start-up re-applies once the window is mapped has come by now
    check(s.desktop.in_taskbar(p.window), "the task-bar entry went while no tray host is there")
    menu = p.open_menu()
    check(menu.checked("Display in system tray"), "tray mode is off without a tray host")
    menu.dismiss()

    s.desktop.start_panel()
    wait_until(p.tray_icon, 10, what="the icon to dock in the tray that came")
    wait_taskbar_entry(s, p, False, "the tray that came left the task-bar entry")
    wait_state(s, p, on_top=True, in_tray=True, task_bar=False)

    # Minimised by the window manager: the icon's double-click brings the window back.
    s.desktop.xdotool("windowminimize", "--sync", p.window)
    wait_until(lambda: not s.desktop.is_viewable(p.window), 5, what="the window to be minimised")
    x, y, w, h = s.desktop.geometry(p.tray_icon())
    s.desktop.move_pointer(x + w // 2, y + h // 2)
    s.desktop.xdotool("click", "--repeat", 2, "--delay", 80, 1)
    wait_until(lambda: s.desktop.is_viewable(p.window), 5, what="the double-click to restore the minimised window")
    check("_NET_WM_STATE_HIDDEN" not in s.desktop.net_wm_state(p.window), "the restored window is still hidden")
    check(p.origin() == (0, 0), f"the restored window moved to {p.origin()}")
    wait_until(p.drawn, 5, what="the restored window to be drawn")

    s.desktop.stop_panel()
    wait_taskbar_entry(s, p, True, "the tray that went did not give the task-bar entry back")
    p.terminate()
    check(p.settings()["Tray"] == "1", f"tray mode was saved as {p.settings()['Tray']!r}, not as chosen")


# ---------------------------------------------------------------- 13
def connected_to(pid, path):
    """Process `pid` holds a connection to the Unix socket `path`: the server's end that
    `ss` lists under that path has one of the process's sockets as its peer."""
    own = set()
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            m = re.fullmatch(r"socket:\[(\d+)\]", os.readlink(os.path.join(folder, fd)))
        except OSError:
            continue
        if m:
            own.add(m.group(1))
    out = subprocess.run(["ss", "-x", "-H"], capture_output=True, text=True, timeout=10).stdout
    # Netid State Recv-Q Send-Q Local-Address Port Peer-Address Port
    return any(f[4] == path and f[7] in own for f in map(str.split, out.splitlines()) if len(f) >= 8)


@journey("a Wayland session (weston): the player still comes up on the X server")
def wayland_session(s):
    runtime = s.desktop.env["XDG_RUNTIME_DIR"]
    name = "kestrova-wayland"
    socket_path = os.path.join(runtime, name)
    env = {k: v for k, v in s.desktop.env.items() if k != "DISPLAY"}
    weston = s.registry.start(["weston", "--backend=headless-backend.so", f"--socket={name}", "--idle-time=0"],
                              "weston", env=env)
    s.later(lambda: s.registry.stop(weston))
    wait_until(lambda: os.path.exists(socket_path) or weston.poll() is not None, 20, what="weston's socket")
    check(weston.poll() is None and stat.S_ISSOCK(os.stat(socket_path).st_mode),
          "weston did not start (see logs/weston.log)")
    wayland = {"WAYLAND_DISPLAY": name, "XDG_SESSION_TYPE": "wayland"}

    # The compositor is real and Qt reaches it: with Wayland forced, the player comes up
    # there (Qt would end it at start if it could not connect) and not on X.
    forced = s.player("wayland-forced")
    forced.env_changes = dict(wayland, QT_QPA_PLATFORM="wayland")
    forced.spawn()
    wait_until(lambda: not forced.alive() or connected_to(forced.proc.pid, socket_path), 20,
               what="the player with Wayland forced to connect to weston")
    time.sleep(2.0)
    forced.check_alive()
    check(not forced.windows(), f"the player on Wayland showed windows on X: {forced.windows()}")
    forced.kill()

    # The platform left to Qt and the program: X11, where the window can place itself.
    p = s.player("wayland")
    p.env_changes = dict(wayland, QT_QPA_PLATFORM=None)
    p.start()
    check(p.origin() == (0, 0), f"the window on X is at {p.origin()}, not at the top left")
    check(not connected_to(p.proc.pid, socket_path), "the player on X also holds a connection to weston")
    wait_state(s, p, on_top=True, in_tray=True, task_bar=False)


# ---------------------------------------------------------------- 14
@journey("a failed connect sounds the sound theme's error event on the sound server; a connect that plays does not")
def failure_sound(s):
    mount = "/first.mp3"
    p = s.player("failsound")
    p.start(s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    # While the station plays, the sink carries its tone and nothing else.
    for _ in range(10):
        s.wait_tone(p, mount)
        time.sleep(0.2)

    capture = soundserver.Capture(s.registry, p.sound)
    s.later(capture.stop)
    wait_until(capture.running, 20, what="the capture of the sound server's sink to run")
    p.open_url(s.icecast.url("/missing.mp3"))
    watch_readout(s, p, lambda t: t[-1] == "n/a", 20, "'n/a'")
    t1 = time.monotonic()
    time.sleep(2.0)
    heard = capture.levels(t1)
    loud = [v for v in heard if v > 100]
    s.note(f"the failure sounded for {10 * len(loud)} ms, peak block RMS {max(heard, default=0):.0f}")
    check(len(loud) >= 10, f"the sink heard no error sound after the failed connect: peak RMS {max(heard, default=0):.0f}")
    wait_until(p.listener.silent, 5, interval=0.05, what="silence after the error sound")


# ---------------------------------------------------------------- 15
@journey("a stored position that leaves only the cut-away corner on the screen opens at the top left; "
         "one that leaves a corner of the outline there is kept")
def off_screen_outline(s):
    p = s.player("offscreen")
    # The outline's bottom right is cut away: at (-195, -115) only pixels outside it lie
    # on the screen; at (-150, -40) the right part of its top rows does.
    for stored, expected in [((-195, -115), (0, 0)), ((-150, -40), (-150, -40))]:
        with open(p.settings_path, "w") as f:
            f.write(f"[Main]\nTray=0\nLeft={stored[0]}\nTop={stored[1]}\n")
        p.spawn()
        p.window = wait_until(p._find_window, 20, what="the player's window")
        wait_until(lambda: s.desktop.is_viewable(p.window), 10, what="the window to show")
        time.sleep(0.5)
        check(p.origin() == expected, f"stored at {stored}, the window opened at {p.origin()}, not {expected}")
        p.kill()


# ---------------------------------------------------------------- 16
@journey("MPRIS on a session bus: name, Identity, status, the heard title split, PlayPause and Pause, Volume, OpenUri, "
         "Raise, Quit")
def mpris(s):
    first, second = "/first.mp3", "/second.ogg"
    hz = stations.hz_of(first)
    bus = sessionbus.SessionBus(s.registry, s.work, s.desktop.env).start()
    s.later(bus.stop)
    s.icecast.set_title(first, "Kestrel Band - First Light")
    p = s.player("mpris")
    p.env_changes = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
    p.start(s.icecast.url(first))
    name = "org.mpris.MediaPlayer2.kestrova"
    wait_until(lambda: name in bus.names(), 10, what=f"{name} on the bus")
    monitor = sessionbus.Monitor(bus, name)
    s.later(monitor.stop)
    root, player = sessionbus.ROOT, sessionbus.PLAYER
    for prop, want in [("Identity", "Kestrova"), ("DesktopEntry", "org.kestrova.Player"), ("CanRaise", True),
                       ("CanQuit", True), ("HasTrackList", False), ("SupportedUriSchemes", ["http", "https"])]:
        got = bus.get(name, root, prop)
        check(got == want, f"{prop} is {got!r}, not {want!r}")
    for prop, want in [("PlaybackStatus", "Stopped"), ("CanPause", True), ("CanSeek", False), ("Rate", 1.0),
                       ("Volume", 1.0), ("Position", 0)]:
        got = bus.get(name, player, prop)
        check(got == want, f"{prop} is {got!r} before ON, not {want!r}")
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta == {"mpris:trackid": "/org/mpris/MediaPlayer2/TrackList/NoTrack"}, f"Metadata before ON: {meta}")

    # ON: playing, and the station's title once it is heard, split into artist and title.
    p.click_on()
    wait_playing(s, p, first)
    monitor.wait("PlaybackStatus", lambda v: v == "Playing", 5)
    check(bus.get(name, player, "PlaybackStatus") == "Playing", "PlaybackStatus is not Playing while it plays")
    monitor.wait("Metadata", lambda v: v.get("xesam:title", {}).get("data") == "First Light", 15,
                 what="the first title in a PropertiesChanged")
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta.get("xesam:artist") == ["Kestrel Band"] and meta.get("xesam:title") == "First Light"
          and meta.get("xesam:url") == s.icecast.url(first) and meta.get("mpris:trackid", "").startswith("/"),
          f"Metadata while playing: {meta}")
    # Position counts what the sound server took, which it takes in requests of up to its
    # 0.3 s queue: over two seconds it advances by two seconds give or take one request.
    position = bus.get(name, player, "Position")
    time.sleep(2.0)
    advanced = bus.get(name, player, "Position") - position
    check(1.6e6 < advanced < 2.5e6, f"Position advanced {advanced} in two seconds, not about 2e6 microseconds")

    # The source changes its title: the desktop learns it once the audio after it is heard.
    changed_at = time.monotonic()
    s.icecast.set_title(first, "Night Owls - Second Song")
    moment = monitor.wait("Metadata", lambda v: v.get("xesam:title", {}).get("data") == "Second Song", 20,
                          since=changed_at, what="the changed title in a PropertiesChanged")
    s.note(f"title changed at the source, on the bus {moment - changed_at:.2f} s later")
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta.get("xesam:artist") == ["Night Owls"], f"Metadata after the change: {meta}")

    # Volume 0.4: two gauge bars and the level of a press to 2; a press on the gauge is
    # told to the bus as well.
    p.park_pointer()
    lit = gauge_bars(p)
    reference = wait_until(lambda: steady_tone(p, hz), 5, what="a steady tone level")
    bus.set(name, player, "Volume", "d", 0.4)
    wait_until(lambda: [c == lit[k] for k, c in enumerate(gauge_bars(p))] == [True] * 2 + [False] * 3,
               5, what="the gauge to light two bars")
    want = db((2 / 5) ** 3)
    heard = wait_until(lambda: (lambda v: v is not None and abs(db(v / reference) - want) <= 1.5 and v)(
        steady_tone(p, hz)), 5, interval=0.01)
    check(heard, f"Volume 0.4 plays at {db(p.listener.tone(hz)[0] / reference):+.1f} dB, not {want:+.1f} dB")
    check(bus.get(name, player, "Volume") == 0.4, f"Volume reads {bus.get(name, player, 'Volume')}, not 0.4")
    monitor.wait("Volume", lambda v: abs(v - 0.4) < 1e-9, 5)
    p.click(*player_mod.centre((3, 63, 22, 75)))
    monitor.wait("Volume", lambda v: abs(v - 0.6) < 1e-9, 5, what="a gauge press told to the bus")
    p.park_pointer()
    bus.set(name, player, "Volume", "d", 1.0)  # full volume again, for the tones below
    monitor.wait("Volume", lambda v: v == 1.0, 5)

    # PlayPause pauses at once (the readout's time stands still, the station goes on being
    # read) and goes on where it paused; Stop while paused ends the stream, Play joins the
    # station again.
    timeline = p.listener.timeline()
    paused_at = timeline.start
    bus.call(name, player, "PlayPause")
    try:
        levels = p.listener.block_levels(timeline.start_frames, 1.0)
        k = settled_from(levels, lambda v: v < audio.SILENCE_RMS)
        check(k is not None, "still not silent 1 s after PlayPause")
        latency = heard_after_click(timeline, k)
    finally:
        timeline.stop()
    s.note(f"PlayPause: silent {latency:.3f} s after the call went out")
    check(latency <= 0.15, f"the pause was heard {latency:.3f} s after the call, not within 0.15 s")
    monitor.wait("PlaybackStatus", lambda v: v == "Paused", 5)
    check(bus.get(name, player, "PlaybackStatus") == "Paused", "PlaybackStatus is not Paused while paused")
    stood = p.readout()
    position = bus.get(name, player, "Position")
    time.sleep(2.0)
    check(p.readout() == stood, f"the readout moved while paused: {stood} then {p.readout()}")
    check(bus.get(name, player, "Position") == position, "Position moved while paused")
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta.get("xesam:title") == "Second Song", f"Metadata while paused: {meta}")
    bus.call(name, player, "PlayPause")
    monitor.wait("PlaybackStatus", lambda v: v == "Playing", 5, since=paused_at)
    s.wait_tone(p, first, timeout=2)
    bus.call(name, player, "Pause")
    monitor.wait("PlaybackStatus", lambda v: v == "Paused", 5, since=time.monotonic() - 1)
    bus.call(name, player, "Stop")
    monitor.wait("PlaybackStatus", lambda v: v == "Stopped", 5)
    wait_until(lambda: no_signal(s, p), 5, what="'No signal' after Stop")
    wait_until(lambda: p.readout() == "00:00", 5, what="'00:00' after Stop")
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta == {"mpris:trackid": "/org/mpris/MediaPlayer2/TrackList/NoTrack"}, f"Metadata when stopped: {meta}")
    seconds, _ = bus.call(name, player, "PlayPause")
    check(seconds < 1.0, f"PlayPause, which starts a connect, was answered after {seconds:.2f} s")
    wait_playing(s, p, first)
    monitor.wait("PlaybackStatus", lambda v: v == "Playing", 5, since=time.monotonic() - 10)

    # OpenUri: another mount plays; anything but http/https is refused and changes nothing.
    result = bus.call(name, player, "OpenUri", "s", "file:///etc/passwd", check=False)[1]
    check(result.returncode != 0, "OpenUri accepted a file: address")
    bus.call(name, player, "OpenUri", "s", s.icecast.url(second))
    wait_playing(s, p, second)
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta.get("xesam:url") == s.icecast.url(second), f"Metadata after OpenUri: {meta}")
    # One character more than Open URL... takes (the first mount, padded to 256) is refused
    # with the reason, and the station plays on.
    padded = s.icecast.url(first) + "?pad="
    padded += "x" * (256 - len(padded))
    result = bus.call(name, player, "OpenUri", "s", padded, check=False)[1]
    check(result.returncode != 0 and "at most 255" in result.stderr,
          f"OpenUri of a 256-character address: {result.returncode} {result.stderr.strip()!r}")
    time.sleep(1.0)  # an accepted address would have stopped the station by now
    meta = sessionbus.metadata(bus.get(name, player, "Metadata"))
    check(meta.get("xesam:url") == s.icecast.url(second), f"Metadata after a refused OpenUri: {meta}")
    s.wait_tone(p, second, timeout=2)

    # Raise brings a minimised window back.
    s.desktop.xdotool("windowminimize", "--sync", p.window)
    wait_until(lambda: not s.desktop.is_viewable(p.window), 5, what="the window to be minimised")
    bus.call(name, root, "Raise")
    wait_until(lambda: s.desktop.is_viewable(p.window), 5, what="Raise to restore the window")

    # A second copy of the player takes a name of its own.
    other = s.player("mpris-other")
    other.env_changes = p.env_changes
    other.spawn()
    instance = f"{name}.instance{other.proc.pid}"
    wait_until(lambda: instance in bus.names(), 10, what=f"{instance} on the bus")
    check(bus.get(instance, root, "Identity") == "Kestrova", "the second copy's Identity")
    other.kill()

    # Quit: answered, then the program ends the normal way, its settings written.
    # (The titles heard are kept as they come; the window's own keys wait for the close.)
    check("Tray" not in (p.settings() or {}), "the window's settings were written before Quit")
    seconds, _ = bus.call(name, root, "Quit")
    p.wait_exit(10)
    check(p.proc.returncode == 0, f"the player ended with {p.proc.returncode} after Quit")
    check(p.settings() is not None and {"Tray", "StayOnTop", "Left", "Top"} <= set(p.settings()),
          f"Quit left the settings {p.settings()}")


# ---------------------------------------------------------------- 17
@journey("the sound server restarts while a station plays: the player plays on and is heard again; "
         "a sound server that hangs does not hold the close")
def sound_server_trouble(s):
    mount = "/first.mp3"
    p = s.player("soundserver")
    p.start(s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)

    p.sound_server_gone()
    time.sleep(3.0)
    p.check_alive()
    check(parse_time(p.readout()) is not None, f"the readout shows {p.readout()!r} while the sound server is away")
    p.sound_server_back()
    back = time.monotonic()
    # The recorder's first data from a sink that was idle comes late (about 1.5 s): the
    # bound is generous, the figure is the note.
    s.wait_tone(p, mount, timeout=8)
    s.note(f"the tone heard again {time.monotonic() - back:.2f} s after the sound server's return "
           f"(the recorder's own start included)")

    server = p.sound.proc
    os.kill(server.pid, signal.SIGSTOP)
    s.later(lambda: server.poll() is None and os.kill(server.pid, signal.SIGCONT))
    time.sleep(1.0)
    seconds = p.terminate()
    s.note(f"closed in {seconds:.2f} s with the sound server stopped")
    check(seconds < 2.0, f"closing with the sound server stopped took {seconds:.2f} s")


# ---------------------------------------------------------------- 18
def readout_names(events):
    return [name for _, kind, name in events if kind.startswith("object:property-change:accessible-name")]


@journey("a screen reader finds every control by role and name, plays through 'Play', sets the volume "
         "through the slider's value and hears each change of the readout once, the ticking time never, "
         "a pause and the resume too")
def screen_reader(s):
    mount = "/first.mp3"
    hz = stations.hz_of(mount)
    bus = sessionbus.SessionBus(s.registry, s.work, s.desktop.env).start()
    s.later(bus.stop)
    reader = a11y.ScreenReader(s.registry, bus).start()
    s.later(reader.stop)
    p = s.player("a11y")
    p.env_changes = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
    p.start(s.icecast.url(mount))

    tree = wait_until(lambda: (lambda t: t if reader.find("push button", "Play", t) else None)(reader.tree()), 10,
                      what="the skin's controls on the accessibility bus")
    for role, name in [("frame", "Kestrova"), ("push button", "Play"), ("slider", "Volume"),
                       ("push button", "Menu"), ("status bar", "Kestrova internet radio"),
                       ("image", "Spectrum analyser")]:
        check(reader.find(role, name, tree) is not None,
              f"no {role} named {name!r}: {[(n['role'], n['name']) for n in tree]}")
    check(reader.find("slider", "Volume", tree)["value"] == 5, "the volume slider does not read 5 at start")

    watch = reader.watch("status bar")
    s.later(watch.stop)
    t0 = time.monotonic()
    reader.action("push button", "Play", "press")
    s.wait_tone(p, mount)
    wait_until(lambda: reader.find("status bar", None) and reader.find("status bar", None)["name"].startswith("Playing, "),
               5, what="the readout to say it plays")
    time.sleep(3.0)  # the time ticks three times
    names = readout_names(watch.since(t0))
    s.note(f"the readout announced {names}")
    check(len(names) == 2 and names[0] == "Connecting" and names[1].startswith("Playing, "),
          f"the readout's announcements from Play on were {names}, not Connecting then Playing once each")

    # The gauge's value through the Value interface: level 5 to 2 is (2/5)^3 of the gain.
    wait_until(lambda: steady_tone(p, hz), 5, what="a steady tone level")
    before = p.listener.level()
    reader.set_value("slider", "Volume", 2)
    want = db(before * (2 / 5) ** 3)
    wait_until(lambda: abs(db(p.listener.level()) - want) < 1.5, 3,
               what=f"the level heard to fall to {want - db(before):+.1f} dB")
    check(reader.find("slider", "Volume")["value"] == 2, "the volume slider does not read 2 after it was set")

    # P pauses and resumes: the readout says "Paused" meanwhile, and each change is heard once.
    def readout_name():
        node = reader.find("status bar", None)
        return node["name"] if node else ""

    t1 = time.monotonic()
    s.desktop.xdotool("windowactivate", "--sync", p.window, check=False)
    p.wait_focus(p.window)
    s.desktop.xdotool("key", "p")
    wait_until(lambda: readout_name().startswith("Paused, "), 5, what="the readout to say it is paused")
    time.sleep(1.5)  # the time stands still; nothing more is said
    s.desktop.xdotool("key", "p")
    wait_until(lambda: readout_name().startswith("Playing"), 5, what="the readout to say it plays again")
    time.sleep(1.0)
    names = readout_names(watch.since(t1))
    s.note(f"the pause and the resume announced {names}")
    check(len(names) == 2 and names[0].startswith("Paused, ") and names[1].startswith("Playing"),
          f"the readout's announcements for P and P again were {names}, not Paused then Playing once each")


# ---------------------------------------------------------------- 19
@journey("keys on the skin once the tray icon gave the window the focus: Space plays, Down twice lowers "
         "the volume two steps, M opens the menu and Escape closes it")
def keys_on_the_skin(s):
    mount = "/first.mp3"
    hz = stations.hz_of(mount)
    p = s.player("keys").start(s.icecast.url(mount))
    icon = wait_until(p.tray_icon, 10, what="the tray icon")
    x, y, w, h = s.desktop.geometry(icon)
    s.desktop.move_pointer(x + w // 2, y + h // 2)
    s.desktop.xdotool("click", "--repeat", 2, "--delay", 80, 1)
    wait_until(lambda: int(s.desktop.xdotool("getwindowfocus", check=False).strip() or 0) in (p.window, *p.windows()),
               5, what="the tray icon to give the player's window the focus")
    s.desktop.move_pointer(700, 300)  # the keys alone from here on

    s.desktop.xdotool("key", "space")
    s.wait_tone(p, mount)
    wait_until(lambda: steady_tone(p, hz), 5, what="a steady tone level")
    before = p.listener.level()
    s.desktop.xdotool("key", "Down")
    s.desktop.xdotool("key", "Down")
    want = db(before * (3 / 5) ** 3)
    wait_until(lambda: abs(db(p.listener.level()) - want) < 1.5, 3,
               what=f"two steps down to be heard, {want - db(before):+.1f} dB")

    windows = set(p.windows())
    s.desktop.xdotool("key", "m")
    menu = p._popup(windows)
    check(menu.read(), "the menu that M opened has not its items")
    s.desktop.xdotool("key", "Escape")
    wait_until(lambda: not set(p.windows()) - windows, 5, what="Escape to close the menu")
    p.check_alive()


# ---------------------------------------------------------------- 20
@journey("recently played: three titles heard are listed newest first, choosing one puts it on the "
         "clipboard, a restart keeps them")
def recently_played(s):
    mount = "/first.mp3"
    titles = ["Kestrel Band - First Light", "Night Owls - Second & Last", "Moth Choir - Third"]
    s.icecast.set_title(mount, titles[0])
    p = s.player("recent").start(s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    for title in titles[1:]:
        s.icecast.set_title(mount, title)
        # Heard once the audio buffered before it has played: the tip tells.
        wait_until(lambda: title in recent_in_settings(p) or None, 30, what=f"{title!r} to be heard")
    # (A title an earlier journey left on the mount may be heard first, before ours.)
    check(recent_in_settings(p)[:3] == titles[::-1], f"the settings file keeps {recent_in_settings(p)}")

    menu = p.open_menu()
    windows = set(p.windows())
    s.desktop.move_pointer(*menu.item_centre("Recently played"))
    sub, g = wait_until(lambda: p._new_window(windows, lambda w, g: g[3] > 40), 5, what="the submenu to open")
    s.desktop.move_pointer(g[0] + g[2] // 2, g[1] + 12)  # its first item
    s.desktop.xdotool("click", 1)
    wait_until(lambda: not s.desktop.is_viewable(menu.window), 5, what="the menu to close")
    copied = wait_until(lambda: clipboard(s) or None, 5, what="the clipboard to hold the title")
    check(copied == titles[-1], f"the clipboard holds {copied!r}, not the newest title")

    p.terminate()
    p.start()
    check(recent_in_settings(p)[:3] == titles[::-1], "the list did not survive the restart")


def recent_in_settings(p):
    """The titles in the settings file's [Recent] section, newest first."""
    try:
        with open(p.settings_path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    for line in lines:
        if line.startswith("Titles="):
            return [urllib.parse.unquote(part).split(" ", 1)[1] for part in line[len("Titles="):].split("|") if part]
    return []


def clipboard(s):
    return s.desktop.run("xclip", "-o", "-selection", "clipboard", check=False).strip()


# ---------------------------------------------------------------- 21
def wakeups(pid, seconds):
    """How often a second the process's threads went to sleep over `seconds`."""
    c0, t0 = voluntary_switches(pid), time.monotonic()
    time.sleep(seconds)
    return (voluntary_switches(pid) - c0) / (time.monotonic() - t0)


def idle_picture(s, p, origin):
    """The idle animation's picture: the twelve blocks on the bottom row, one or two of
    them raised; returns the raised positions, or None."""
    image = p.analyser(origin)
    up = [k for k in range(12) if all(image.pixel(7 * k + 2 + c, 23) == WHITE for c in range(5))]
    base = [k for k in range(12) if all(image.pixel(7 * k + 2 + c, 25) == BAR_RGB for c in range(5))]
    return up if 1 <= len(up) <= 2 and sorted(base + up) == list(range(12)) else None


@journey("minimised or covered, idle and playing, the player wakes far less; seen again, the banner, "
         "the idle animation, the play time and the bars are right at once")
def minimised(s):
    mount = "/first.mp3"
    p = s.player("minimised")
    # Not on top, so that another window can cover it.
    with open(p.settings_path, "w") as f:
        f.write("[Main]\nTray=1\nStayOnTop=0\nLeft=0\nTop=0\n")
    p.start(s.icecast.url(mount))
    p.park_pointer()
    pid = p.proc.pid

    def minimise():
        s.desktop.xdotool("windowminimize", "--sync", p.window)
        wait_until(lambda: not s.desktop.is_viewable(p.window), 5, what="the window to be minimised")

    def restore():
        s.desktop.xdotool("windowactivate", "--sync", p.window)
        wait_until(lambda: s.desktop.is_viewable(p.window), 5, what="the window to come back")

    cover = []

    def cover_up():
        # A plain window of another program over the whole skin.
        cover.append(s.registry.start(["xmessage", "-geometry", "400x300+0+0", "covering"], "xmessage",
                                      env=s.desktop.env))
        wait_until(lambda: not p.drawn(), 5, what="another window to cover the player")

    def uncover():
        s.registry.stop(cover.pop())

    def compare(what, hide):
        """Wake-ups seen, then hidden; returns the play time shown just before and when."""
        seen = wakeups(pid, 2.0)
        played = parse_time(p.readout())
        at = time.monotonic()
        hide()
        time.sleep(0.3)
        unseen = wakeups(pid, 2.0)
        s.note(f"{what}: {seen:.0f} wake-ups a second seen, {unseen:.0f} unseen")
        check(unseen <= seen / 2, f"{what}, the player woke {unseen:.0f} times a second unseen, "
                                  f"seen {seen:.0f}: not even half as few")
        return played, at

    def idle_shown(what):
        """Seen again, the idle animation and the banner show within a second and go on."""
        wait_until(p.drawn, 5, what=f"the window {what} to be drawn")
        origin = p.origin()
        raised = wait_until(lambda: idle_picture(s, p, origin), 1.0)
        check(raised, f"the window {what} does not show the idle animation within a second")
        banner = {BANNER_START[i:i + 4].strip() for i in range(35)}
        text = p.readout(origin)
        check(text is not None and (text in banner or len(text) <= 4),
              f"the window {what} shows {text!r} in the readout, no place of the banner")
        pictures, texts = {tuple(raised)}, {text}
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and (len(pictures) < 3 or len(texts) < 3):
            up = idle_picture(s, p, origin)
            if up:
                pictures.add(tuple(up))
            texts.add(p.readout(origin))
            time.sleep(0.03)
        check(len(pictures) >= 3 and len(texts) >= 3,
              f"the window {what} showed the animation {sorted(pictures)} and the readout {sorted(map(str, texts))}")

    def playing_shown(what, played, at):
        """Seen again, the play time has gone on with the clock and the tone's bar stands."""
        wait_until(p.drawn, 5, what=f"the window {what} to be drawn")
        origin = p.origin()
        shown = wait_until(lambda: (lambda t: t is not None and (t,))(parse_time(p.readout(origin))), 1.0)
        check(shown, f"the window {what} shows {p.readout(origin)!r} in the readout, no play time")
        elapsed = time.monotonic() - at
        check(abs(shown[0] - played - elapsed) <= 1.5,
              f"the play time went from {played} s to {shown[0]} s over {elapsed:.1f} s unseen")
        heights = wait_until(lambda: s.tone_bar(p, mount, origin), 1.0)
        check(heights, f"the window {what} does not show the tone's bar within a second: "
                       f"{s.bar_heights(p, origin)}")

    # Idle: the banner and the idle animation rest unseen.
    check(wait_until(lambda: idle_picture(s, p, p.origin()), 5), "no idle animation at the start")
    compare("idle, minimised", minimise)
    restore()
    idle_shown("restored")
    compare("idle, covered", cover_up)
    uncover()
    idle_shown("uncovered")

    # Playing: the analyser and the readout rest unseen.
    p.click_on()
    wait_playing(s, p, mount)
    p.park_pointer()
    played, at = compare("playing, minimised", minimise)
    check(played is not None, "no play time before minimising")
    restore()
    playing_shown("restored", played, at)
    s.shot("restored-playing.png", p.grab_window(), scale=2, transparent_desktop=True)
    played, at = compare("playing, covered", cover_up)
    uncover()
    playing_shown("uncovered", played, at)
    check_counts_seconds(s, p, span_s=2.0)

# ---------------------------------------------------------------- 22
def choose_sleep_timer(s, p, index):
    """Menu, "Sleep timer", then its item `index` (0 Off, 1 for 15 minutes, ...)."""
    menu = p.open_menu()
    windows = set(p.windows())
    s.desktop.move_pointer(*menu.item_centre("Sleep timer"))
    sub, g = wait_until(lambda: p._new_window(windows, lambda w, g: g[3] > 60), 5, what="the sleep timer's submenu")
    x, y, w, h = g
    s.desktop.move_pointer(x + w // 2, y + round((index + 0.5) * h / 6))
    s.desktop.xdotool("click", 1)
    wait_until(lambda: not s.desktop.is_viewable(menu.window), 5, what="the menu to close")


@journey("the sleep timer (minutes shortened for the test): the tone fades out, the stream stops, the player "
         "stays open; ON cancels it")
def sleep_timer(s):
    mount = "/first.mp3"
    hz = stations.hz_of(mount)
    scale = 0.01  # 15 minutes in 9 s, the 30 s fade in 0.3 s
    p = s.player("sleep").start(f"--test-time-scale={scale}", s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    choose_sleep_timer(s, p, 1)
    chosen = time.monotonic()
    start = audio.frames_written(p.listener.path)
    wait_until(p.listener.silent, 20, interval=0.05, what="the sleep timer to end the sound")
    after = time.monotonic() - chosen
    s.note(f"silent {after:.1f} s after 15 minutes were chosen (9 s under the scale, then the fade)")
    check(after >= 8.0, f"the sound ended {after:.1f} s after the timer was set, before its time")
    # A fade, not a cut: from the tone's level to silence through levels in between.
    levels = p.listener.block_levels(start, (audio.frames_written(p.listener.path) - start) / audio.RATE - 0.05)
    full = sorted(levels[: len(levels) // 2])[len(levels) // 4]
    between = [v for v in levels if full / 30 < v < full / 1.5]
    s.note(f"{10 * len(between)} ms between -3.5 and -29.5 dB on the way down")
    check(len(between) >= 5, f"the sound was cut, not faded: {len(between)} blocks in between")
    watch_readout(s, p, lambda t: t[-1] == "00:00", 5, "'00:00' once the stream stopped")
    p.check_alive()

    # ON plays again and cancels a timer set meanwhile.
    choose_sleep_timer(s, p, 1)
    p.click_on()
    wait_playing(s, p, mount)
    time.sleep(10.0)
    check(p.listener.hears(hz), "the timer that ON cancelled still ended the sound")


# ---------------------------------------------------------------- 23
RECORD_MARK = (163, 8, 22, 9)  # x, y, width, height: the skin's mark while recording
RECORDING_NAME = re.compile(r"^(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d) (.+)\.([a-z0-9]+)$")


def mark_shown(p):
    """The skin's recording mark: its red lamp and letters."""
    return p.grab(RECORD_MARK).count(lambda c: c[0] > 180 and c[1] < 110 and c[2] < 110) > 20


def music_home(p, music):
    """A home of the player's own whose user-dirs.dirs (as xdg-user-dirs writes it) names
    `music` in it as the music folder; returns that folder's path."""
    home = os.path.join(p.folder, "home")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write(f'# written by xdg-user-dirs-update\nXDG_MUSIC_DIR="$HOME/{music}"\n')
    p.env_changes["HOME"] = home
    return os.path.join(home, music)


def choose_record(s, p):
    """Menu, "Record": returns the moment of the click and whether the item was checked."""
    menu = p.open_menu()
    was_checked = menu.checked("Record")
    s.desktop.move_pointer(*menu.item_centre("Record"))
    before = time.monotonic()
    s.desktop.xdotool("click", 1)
    clicked = (before + time.monotonic()) / 2
    wait_until(lambda: not s.desktop.is_viewable(menu.window), 5, what="the menu to close after 'Record'")
    return clicked, was_checked


def recording(path):
    """(codec, seconds, tags) of a recorded file by ffprobe, once ffmpeg has decoded all of
    it without a complaint."""
    name = os.path.basename(path)
    decoded = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                             capture_output=True, text=True, timeout=60)
    check(decoded.returncode == 0 and not decoded.stderr.strip(),
          f"{name!r} does not decode from start to end: {decoded.stderr.strip()[:400]}")
    probed = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_name:format=duration:format_tags=artist,title", "-of", "json", path],
                            capture_output=True, text=True, timeout=30)
    check(probed.returncode == 0, f"ffprobe cannot read {name!r}: {probed.stderr.strip()[:400]}")
    info = json.loads(probed.stdout)
    return (info["streams"][0]["codec_name"], float(info["format"].get("duration", 0)),
            info["format"].get("tags", {}))


@journey("Record through the menu: two title changes give three files named after the titles in the music folder, "
         "each as long as its title was heard; an HLS station opened meanwhile records into a file of its own")
def record(s):
    mount = "/first.mp3"
    titles = ["Kestrel Band - First Light", "Night Owls - Second Song", "Moth Choir - Third"]
    faults = s.fault_server()
    hls = "/hls/ts/live.m3u8"  # AAC in MPEG-TS
    faults.warm_up(hls)
    bus = sessionbus.SessionBus(s.registry, s.work, s.desktop.env).start()
    s.later(bus.stop)
    s.icecast.set_title(mount, titles[0])
    p = s.player("record")
    p.env_changes = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
    folder = os.path.join(music_home(p, "Música"), "Kestrova")
    p.start(s.icecast.url(mount))
    name = "org.mpris.MediaPlayer2.kestrova"
    wait_until(lambda: name in bus.names(), 10, what=f"{name} on the bus")
    monitor = sessionbus.Monitor(bus, name)
    s.later(monitor.stop)

    def heard(title, since):
        """The moment the desktop learnt that `title` is heard."""
        part = title.split(" - ", 1)[1]
        return monitor.wait("Metadata", lambda v: v.get("xesam:title", {}).get("data") == part, 20, since=since,
                            what=f"{title!r} to be heard")

    p.click_on()
    wait_playing(s, p, mount)
    heard(titles[0], 0.0)
    p.park_pointer()
    check(not mark_shown(p), "the skin shows the recording mark before Record")

    started, was_checked = choose_record(s, p)
    check(not was_checked, "Record is checked at the start")
    wait_until(lambda: mark_shown(p), 2, what="the skin's recording mark")
    time.sleep(1.5)  # some of the first title
    moments = []
    for title in titles[1:]:
        changed = time.monotonic()
        s.icecast.set_title(mount, title)
        moments.append(heard(title, changed))
    time.sleep(2.0)  # some of the third title
    # A new stream while recording: the station's file ends, the next one's begins.
    switched = p.open_url(faults.url(hls))
    wait_until(lambda: p.listener.hears(faults.hz), 20, interval=0.05, what="the HLS station's tone")
    time.sleep(2.0)
    _, was_checked = choose_record(s, p)
    check(was_checked, "Record is not checked while recording")
    wait_until(lambda: not mark_shown(p), 2, what="the recording mark to go")
    p.check_alive()

    # Finished off the user-interface thread, within moments.
    def listing():
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        return names if len(names) == 4 and not any(n.startswith(".") for n in names) else None

    names = wait_until(listing, 5) or (sorted(os.listdir(folder)) if os.path.isdir(folder) else [])
    parsed = [RECORDING_NAME.match(n) for n in names]
    check(len(names) == 4 and all(parsed), f"the music folder's Kestrova holds {names}, not four recordings")
    by_label = {m.group(2): (os.path.join(folder, m.group(0)), m.group(1), m.group(3)) for m in parsed}
    check(set(by_label) == set(titles) | {"127.0.0.1"}, f"the recordings are named {sorted(by_label)}")
    stamps = [by_label[label][1] for label in titles + ["127.0.0.1"]]
    check(stamps == sorted(stamps), f"the recordings' times {stamps} are not in the order of their titles")
    lengths = {}
    for label, (path, _, extension) in by_label.items():
        codec, seconds, tags = recording(path)
        want = ("aac", "aac") if label == "127.0.0.1" else ("mp3", "mp3")
        check((codec, extension) == want, f"{os.path.basename(path)!r} holds {codec}, not {want[0]}")
        if codec == "mp3":  # its ID3 tag names the title
            check(" - ".join((tags.get("artist", ""), tags.get("title", ""))) == label,
                  f"{os.path.basename(path)!r} is tagged {tags}")
        lengths[label] = seconds

    # The middle title lasts from the moment it was heard to the moment the next one was.
    # The first file begins with what the station sent when Record was chosen, the third
    # ends with what it had sent when the next station was opened: both lie ahead of what
    # was heard then by the audio buffered, the same for both.
    first, second, third = (lengths[t] for t in titles)
    between = moments[1] - moments[0]
    ahead_first = moments[0] - started - first
    ahead_third = third - (switched - moments[1])
    s.note(f"recorded {first:.2f} + {second:.2f} + {third:.2f} s of the station (the middle one heard for "
           f"{between:.2f} s), {lengths['127.0.0.1']:.2f} s of HLS; recording ran {ahead_first:.2f} and "
           f"{ahead_third:.2f} s ahead of the ear")
    check(abs(second - between) <= 0.5, f"the second title's file lasts {second:.2f} s; it was heard for {between:.2f} s")
    check(0.0 < ahead_first < 10.0 and abs(ahead_first - ahead_third) <= 0.5,
          f"the first and third files are {first:.2f} and {third:.2f} s long: {ahead_first:.2f} and "
          f"{ahead_third:.2f} s ahead of what was heard at Record and at the next station, not one buffer's worth")
    check(lengths["127.0.0.1"] >= 1.0, f"the HLS station's recording lasts {lengths['127.0.0.1']:.2f} s")


# ---------------------------------------------------------------- 24
@journey("Record into a music folder whose Kestrova folder is read-only: the engine's message shows, Record "
         "unchecks itself and the station plays on")
def record_fault(s):
    mount = "/first.mp3"
    hz = stations.hz_of(mount)
    p = s.player("record-fault")
    folder = os.path.join(music_home(p, "Music"), "Kestrova")
    os.makedirs(folder)
    os.chmod(folder, 0o555)  # the player runs as an ordinary user: it cannot write there
    s.later(lambda: os.chmod(folder, 0o755))
    p.start(s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    p.park_pointer()

    clicked, _ = choose_record(s, p)
    dialog = p.wait_dialog(player_mod.CAPTION, timeout=5)
    s.note(f"the message showed {time.monotonic() - clicked:.2f} s after Record was chosen")
    check("_NET_WM_WINDOW_TYPE_DIALOG" in s.desktop.xprop(dialog, "_NET_WM_WINDOW_TYPE"),
          "the message is no dialog window")
    check(os.listdir(folder) == [], f"something was written into the read-only folder: {os.listdir(folder)}")
    # The station plays on while the message shows (over the skin, as its owner's dialog).
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        check(p.listener.hears(hz), "the station fell silent with the recording's fault")
        time.sleep(0.1)

    # One message for one fault; Enter closes it.
    p.wait_focus(dialog)
    s.desktop.xdotool("key", "Return")
    wait_until(lambda: not s.desktop.is_viewable(dialog), 5, what="Enter to close the message")
    wait_until(p.drawn, 5, what="the skin to be drawn again")
    check(not mark_shown(p), "the skin still shows the recording mark after the fault")
    menu = p.open_menu()
    checked = menu.checked("Record")
    menu.dismiss()
    check(not checked, "Record stays checked after the fault")
    check(not p.windows(player_mod.CAPTION), "the message came again")
    check_counts_seconds(s, p, span_s=2.0)
    p.check_alive()


# ---------------------------------------------------------------- a listener who cannot see
def spoken(watch, moment):
    """What the window said since `moment`: its new descriptions and its announcements."""
    said = {"description": [], "announcement": []}
    for _, kind, value in watch.values_since(moment):
        if kind.startswith("object:property-change:accessible-description") and value:
            said["description"].append(value)
        elif kind.startswith("object:announcement"):
            said["announcement"].append(value)
    return said


@journey("a screen reader hears each new title once, never the banner or the time, and T's words; "
         "nothing while the desktop runs no screen reader")
def titles_spoken(s):
    mount = "/first.mp3"
    titles = ["Lark Trio - Dawn Chorus", "Heron - Slow Water"]
    s.icecast.set_title(mount, titles[0])
    bus = sessionbus.SessionBus(s.registry, s.work, s.desktop.env).start()
    s.later(bus.stop)
    reader = a11y.ScreenReader(s.registry, bus).start()
    s.later(reader.stop)
    p = s.player("spoken")
    p.env_changes = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
    p.start(s.icecast.url(mount))
    wait_until(lambda: reader.find("frame", "Kestrova"), 10, what="the window on the accessibility bus")
    watch = reader.watch("frame")
    s.later(watch.stop)

    def press_t():
        s.desktop.xdotool("windowactivate", "--sync", p.window, check=False)
        p.wait_focus(p.window)
        s.desktop.xdotool("key", "t")

    t0 = time.monotonic()
    press_t()
    wait_until(lambda: spoken(watch, t0)["description"], 5, what="T to say something")
    check(spoken(watch, t0)["description"] == ["Kestrova internet radio"],
          f"T before ON said {spoken(watch, t0)}")

    t1 = time.monotonic()
    p.click_on()
    wait_playing(s, p, mount)
    wait_until(lambda: titles[0] in spoken(watch, t1)["description"], 30, what=f"{titles[0]!r} to be said")
    s.icecast.set_title(mount, titles[1])
    wait_until(lambda: titles[1] in spoken(watch, t1)["description"], 30, what=f"{titles[1]!r} to be said")
    time.sleep(3.0)  # the time ticks; nothing more is said
    said = spoken(watch, t1)
    s.note(f"while playing the window said {said}")
    # (A title an earlier journey left on the mount may be heard first, before ours.)
    for way in ("description", "announcement"):
        check(said[way][-2:] == titles and len(set(said[way])) == len(said[way]) <= 3,
              f"the titles were said ({way}) as {said[way]}, not once each")

    t2 = time.monotonic()
    press_t()
    wait_until(lambda: spoken(watch, t2)["description"], 5, what="T to say something")
    words = spoken(watch, t2)["description"]
    check(len(words) == 1 and re.fullmatch(re.escape(titles[1]) + r", \d\d:\d\d", words[0]),
          f"T while playing said {words}")

    # Assistive technology of another kind (IsEnabled alone) hears no titles.
    bus.busctl("set-property", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "ScreenReaderEnabled", "b", "false")
    time.sleep(0.5)
    t3 = time.monotonic()
    s.icecast.set_title(mount, titles[0])
    wait_until(lambda: titles[0] in recent_in_settings(p)[:1] or None, 30, what=f"{titles[0]!r} to be heard again")
    press_t()
    time.sleep(1.0)
    check(spoken(watch, t3) == {"description": [], "announcement": []},
          f"without a screen reader the window said {spoken(watch, t3)}")


# ---------------------------------------------------------------- a newcomer
@journey("without a display it says in one line that it needs a desktop session; without a sound "
         "server or card its box ends on SIGTERM, SIGINT and SIGHUP as its OK does, without ALSA's lines")
def newcomer(s):
    p = s.player("nodisplay")
    for what, env in [("no display at all", {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}),
                      ("a display no X server serves", {"DISPLAY": ":97", "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}),
                      ("Wayland asked for, no compositor", {"DISPLAY": None, "WAYLAND_DISPLAY": "wayland-97",
                                                            "QT_QPA_PLATFORM": "wayland"})]:
        p.env_changes = env
        p.spawn()
        code = p.wait_exit(10)
        with open(os.path.join(s.work, "logs", f"nodisplay-{p.runs}.log"), encoding="utf-8", errors="replace") as f:
            said = f.read().splitlines()
        check(code == 1, f"with {what} the player ended with status {code}, not 1")
        check(len(said) == 1 and "desktop session" in said[0] and "X11 or Wayland" in said[0],
              f"with {what} the player said {said}")

    # No sound server (an address where none listens) and no ALSA card: the machine's,
    # or, where it has one, a default card that does not exist, which ALSA's own
    # configuration then reports in the same lines.
    p = s.player("nosound")
    with open(os.path.join(p.folder, ".asoundrc"), "w") as f:
        f.write("defaults.pcm.card 99\ndefaults.ctl.card 99\n")
    p.env_changes = {"PULSE_SERVER": "unix:" + os.path.join(p.folder, "no-server"), "HOME": p.folder,
                     "SDL_AUDIODRIVER": None}
    # Each signal once the box is open; SIGTERM also while the player is still starting,
    # as soon as it takes the signal, before there is a box to close.
    for sig, when in [(signal.SIGTERM, "box"), (signal.SIGINT, "box"), (signal.SIGHUP, "box"),
                      (signal.SIGTERM, "starting")]:
        if os.path.exists(p.settings_path):
            os.remove(p.settings_path)
        p.spawn()
        if when == "box":
            p.wait_dialog("Error", timeout=20)
            time.sleep(0.3)
            check(p.alive(), "the player ended before its box was answered")
        else:
            wait_until(lambda: catches(p.proc.pid, sig), 10, interval=0.002, what=f"the player to take {sig.name}")
        os.kill(p.proc.pid, sig)
        t0 = time.monotonic()
        code = p.wait_exit(10)
        s.note(f"{sig.name} ({when}) ended the player in {time.monotonic() - t0:.2f} s, status {code}")
        check(code == 0, f"after {sig.name} ({when}) the player ended with status {code}")
        check(p.settings() is not None and "Tray" in p.settings(), f"after {sig.name} ({when}) no settings were written")
        with open(os.path.join(s.work, "logs", f"nosound-{p.runs}.log"), encoding="utf-8", errors="replace") as f:
            alsa = [line for line in f if line.startswith("ALSA lib")]
        check(not alsa, f"ALSA's own lines reached stderr: {alsa}")


def catches(pid, sig):
    """Whether the process has a handler of its own for `sig` (/proc's SigCgt)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
    return False


# ---------------------------------------------------------------- a newcomer's station
@journey("Open URL... shows a station's 60-character address whole")
def open_url_width(s):
    address = "http://icecast.radiostation-example.com:8000/stream/high.aac"
    p = s.player("urlwidth").start(address)
    menu = p.open_menu()
    menu.choose("Open URL...")
    dialog = p.wait_dialog(player_mod.CAPTION)
    p.wait_focus(dialog)
    time.sleep(0.3)
    x, y, w, h = s.desktop.geometry(dialog)
    s.desktop.save_screen(os.path.join(s.shots, "open-url.png"))
    s.note(f"the Open URL dialog is {w} x {h} px (screen: {os.path.join(s.shots, 'open-url.png')})")
    check(w >= 420, f"the Open URL dialog is only {w} px wide")
    s.desktop.xdotool("key", "Escape")
    wait_until(lambda: not s.desktop.is_viewable(dialog), 5, what="Escape to close the dialog")


# ---------------------------------------------------------------- 25
def analyser_paints(s, p, seconds):
    """The paints of the analyser that reached the X server over `seconds`."""
    watch = damage.Watch(s.desktop.display, p.window, player_mod.ANALYSER).start()
    time.sleep(seconds)
    return watch.stop()


@journey("a steady tone repaints the analyser at a fifth of its ticks at most, a stepped tone at "
         "every step")
def analyser_repaints(s):
    span_s = 5.0
    ticks = span_s / 0.05  # the analyser's timer ticks every 50 ms
    mount = "/first.mp3"
    p = s.player("repaints").start(s.icecast.url(mount))
    p.click_on()
    wait_playing(s, p, mount)
    p.park_pointer()
    time.sleep(1.0)  # the markers of the first frames come to rest
    steady = analyser_paints(s, p, span_s)
    s.note(f"steady tone: {steady} paints of the analyser in {span_s:.0f} s ({ticks:.0f} ticks)")
    check(steady * 5 <= ticks, f"a steady tone repainted the analyser {steady} times in {ticks:.0f} ticks")
    check(s.tone_bar(p, mount), f"the steady tone's bar is gone: {s.bar_heights(p)}")

    # The same window on a tone that steps every second: every step shows.
    p.start(s.icecast.url(stations.STEPPED))
    p.click_on()
    watch_readout(s, p, lambda t: parse_time(t[-1]) is not None, 20, f"the play time of {stations.STEPPED}")
    p.park_pointer()
    origin = p.origin()
    wait_until(lambda: max(s.bar_heights(p, origin)) >= 8, 10, interval=0.05,
               what="the stepped tone to stand as a bar")
    watch = damage.Watch(s.desktop.display, p.window, player_mod.ANALYSER).start()
    looks = []
    end = time.monotonic() + span_s
    while time.monotonic() < end:
        heights = s.bar_heights(p, origin)
        if not looks or looks[-1] != heights:
            looks.append(heights)
        time.sleep(0.05)
    stepped = watch.stop()
    s.note(f"stepped tone: {stepped} paints, {len(looks)} different pictures in {span_s:.0f} s")
    check(len(looks) >= span_s - 1, f"the stepped tone's bars took {len(looks)} looks in {span_s:.0f} s of steps")
    check(stepped >= len(looks), f"{len(looks)} pictures came with {stepped} paints")


@journey("Pause through the menu: silent at once, the play time stands, Resume goes on; Save this song gives one "
         "file named after the title playing, from its start; Back to live")
def pause_and_save(s):
    mount = "/first.mp3"
    titles = ["Kestrel Band - First Light", "Night Owls - Second Song", "Moth Choir - Third"]
    bus = sessionbus.SessionBus(s.registry, s.work, s.desktop.env).start()
    s.later(bus.stop)
    s.icecast.set_title(mount, titles[0])
    p = s.player("pause")
    p.env_changes = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
    folder = os.path.join(music_home(p, "Musik"), "Kestrova")
    p.start(s.icecast.url(mount))
    name = "org.mpris.MediaPlayer2.kestrova"
    wait_until(lambda: name in bus.names(), 10, what=f"{name} on the bus")
    monitor = sessionbus.Monitor(bus, name)
    s.later(monitor.stop)
    player = sessionbus.PLAYER

    def heard(title, since):
        part = title.split(" - ", 1)[1]
        return monitor.wait("Metadata", lambda v: v.get("xesam:title", {}).get("data") == part, 20, since=since,
                            what=f"{title!r} to be heard")

    def choose(label):
        """Menu, `label`; returns the capture's Timeline, started at the click."""
        menu = p.open_menu()
        s.desktop.move_pointer(*menu.item_centre(label))
        timeline = p.listener.timeline()
        s.desktop.xdotool("click", 1)
        wait_until(lambda: not s.desktop.is_viewable(menu.window), 5, what=f"the menu to close after {label!r}")
        return timeline

    p.click_on()
    wait_playing(s, p, mount)
    heard(titles[0], 0.0)
    # A title that begins while the station plays: its start is in the station's memory.
    changed = time.monotonic()
    s.icecast.set_title(mount, titles[1])
    began = heard(titles[1], changed)
    time.sleep(1.5)

    timeline = choose("Pause")  # the item that reads "Pause" or "Resume"
    try:
        levels = p.listener.block_levels(timeline.start_frames, 1.0)
        k = settled_from(levels, lambda v: v < audio.SILENCE_RMS)
        check(k is not None, "still not silent 1 s after Pause")
        latency = heard_after_click(timeline, k)
    finally:
        timeline.stop()
    s.note(f"Pause through the menu: silent {latency:.3f} s after the click")
    check(latency <= 0.15, f"the pause was heard {latency:.3f} s after the click, not within 0.15 s")
    monitor.wait("PlaybackStatus", lambda v: v == "Paused", 5, since=began)
    stood = p.readout()
    time.sleep(3.0)
    check(p.readout() == stood, f"the readout moved while paused: {stood} then {p.readout()}")
    choose("Pause")  # now "Resume"
    s.wait_tone(p, mount, timeout=2)
    monitor.wait("PlaybackStatus", lambda v: v == "Playing", 5, since=began)

    pressed = time.monotonic()
    choose("Save this song")
    time.sleep(1.0)
    s.icecast.set_title(mount, titles[2])  # the song's end
    heard(titles[2], pressed)

    def listing():
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        return names if names and not any(n.startswith(".") for n in names) else None

    names = wait_until(listing, 10) or []
    parsed = [RECORDING_NAME.match(n) for n in names]
    check(len(names) == 1 and parsed[0] and parsed[0].group(2) == titles[1],
          f"Save this song left {names} in the music folder, not one file named after {titles[1]!r}")
    codec, seconds, tags = recording(os.path.join(folder, names[0]))
    before = pressed - began  # heard of the song before the press
    s.note(f"saved {seconds:.2f} s of {titles[1]!r}; {before:.2f} s of it were heard before the press")
    check(codec == "mp3" and " - ".join((tags.get("artist", ""), tags.get("title", ""))) == titles[1],
          f"the saved song holds {codec} tagged {tags}")
    check(seconds > before + 0.5, f"the saved song lasts {seconds:.2f} s: it does not start before the press, "
                                  f"{before:.2f} s into the title")

    # Behind live by the pause: Back to live jumps to the newest audio with a fade.
    choose("Back to live")
    s.wait_tone(p, mount, timeout=3)
    p.check_alive()


def main():
    parser = argparse.ArgumentParser(description="Kestrova Player end-to-end journeys")
    parser.add_argument("--player", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--docs", default=None, help="write the README screenshots here")
    parser.add_argument("only", nargs="*", help="run only journeys whose number or title contains one of these")
    args = parser.parse_args()
    args.player = os.path.abspath(args.player)

    chosen = [(i + 1, t, fn) for i, (t, fn) in enumerate(JOURNEYS)
              if not args.only or any(o == str(i + 1) or o in t for o in args.only)]
    suite = Suite(args)
    passed = failed = 0
    try:
        started = time.monotonic()
        suite.start()
        print(f"desktop {suite.desktop.display} and Icecast on port {suite.icecast.ready['port']} "
              f"ready in {time.monotonic() - started:.1f} s; running as {pwd.getpwuid(os.getuid()).pw_name} "
              f"at nice {os.nice(0)}", flush=True)
        for number, title, fn in chosen:
            t0 = time.monotonic()
            try:
                fn(suite)
                passed += 1
                print(f"PASS {number} {title} ({time.monotonic() - t0:.1f} s)", flush=True)
                for text in suite.notes:
                    print(f"     {text}", flush=True)
            except Exception as e:
                failed += 1
                name = f"failure-{number}.png"
                try:
                    suite.desktop.save_screen(os.path.join(suite.shots, name))
                except Exception:
                    pass
                print(f"FAIL {number} {title} ({time.monotonic() - t0:.1f} s)", flush=True)
                if isinstance(e, AssertionError):
                    print(f"     {e}", flush=True)
                else:
                    traceback.print_exc()
                print(f"     screen: {os.path.join(suite.shots, name)}", flush=True)
            finally:
                suite.notes = []
                suite.end_journey()
    except Exception:
        traceback.print_exc()
        failed += len(chosen) - passed - failed
    finally:
        suite.registry.stop_all()
        suite.desktop.stop()
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed or not chosen else 0


if __name__ == "__main__":
    sys.exit(main())
