"""One copy of the real kestrova-player on the test desktop, driven like a person would.

Each player lives in a folder of its own with its own copy of the executable, so the
settings file "kestrova" beside it belongs to that player alone. Its sound goes through
SDL's `disk` driver into a capture file in the same folder. Skin coordinates below are
the window's client coordinates.
"""

import os
import re
import shutil
import signal
import time

from audio import Listener
from popup import Menu
from procs import wait_until
from soundserver import SoundServer

TITLE = "Kestrova"  # the main window's: the application title
CAPTION = "Tarvik Kestrova Player"  # the program's dialogs'
WINDOW_W, WINDOW_H = 202, 122
OUTLINE_W, OUTLINE_H = 201, 112  # the outline's bounding box

ON_BUTTON = (104, 13, 153, 52)  # hot area, inclusive
MENU_LABEL = (26, 65, 97, 75)
GAUGE = (3, 63, 20, 13)  # x, y, width, height
ANALYSER = (3, 79, 91, 26)
READOUT = (159, 27, 31, 12)
SKIN_SPOT = (40, 45)  # the speaker grille: skin, no control

BACK_RGB = (30, 35, 40)
BAR_RGB = (174, 182, 186)
WHITE = (255, 255, 255)


def white(rgb):
    return min(rgb) >= 200


def orange(rgb):
    """The lit look of the ON button and the MENU label."""
    r, g, b = rgb
    return r >= 170 and 60 <= g <= 200 and b <= 100 and r - b >= 120


def centre(box):
    x0, y0, x1, y1 = box
    return (x0 + x1) // 2, (y0 + y1) // 2


class Player:
    def __init__(self, desktop, registry, work, name, binary, reader):
        self.desktop = desktop
        self.registry = registry
        self.reader = reader
        self.folder = os.path.join(work, "players", name)
        os.makedirs(self.folder, exist_ok=True)
        self.exe = os.path.join(self.folder, "kestrova-player")
        if not os.path.exists(self.exe):
            shutil.copy2(binary, self.exe)
        self.name = name
        self.runs = 0
        self.proc = None
        self.window = None
        self.listener = None
        self.sound = None  # the player's own sound server, started with its first run
        self.recorder = None
        # Changes to the desktop's environment for this player: a value of None removes
        # the variable.
        self.env_changes = {}

    @property
    def settings_path(self):
        return os.path.join(self.folder, "kestrova")

    def settings(self):
        """The settings file's [Main] keys, or None when there is no file."""
        if not os.path.exists(self.settings_path):
            return None
        values = {}
        with open(self.settings_path, encoding="latin-1") as f:
            for line in f:
                if "=" in line:
                    key, value = line.strip().split("=", 1)
                    values[key.strip()] = value.strip()
        return values

    # --- life cycle
    def start(self, *args):
        """Starts the player and waits until its window is on the screen and drawn."""
        self.spawn(*args)
        self.window = wait_until(self._find_window, 20, what=f"the {self.name} player's window")
        wait_until(self.drawn, 10, what="the skin to be drawn")
        return self

    def spawn(self, *args):
        """Starts the player process and returns at once."""
        self.runs += 1
        capture = os.path.join(self.folder, f"capture-{self.runs}.raw")
        self._record(capture)
        env = dict(self.desktop.env, PULSE_SERVER=self.sound.server, QT_QPA_PLATFORM="xcb")
        for key, value in self.env_changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.listener = Listener(capture)
        self.started_at = time.monotonic()
        self.proc = self.registry.start([self.exe, *args], f"{self.name}-{self.runs}", env=env, cwd=self.folder)
        self.proc.stop_signal = signal.SIGKILL  # SDL may swallow SIGTERM
        self.proc.grace = 0
        self.window = None

    def _record(self, capture):
        """Starts the sound server if need be and records its sink into `capture`."""
        if self.sound is None:
            self.sound = SoundServer(self.registry, self.folder, self.desktop.env).start()
        if self.recorder is not None:
            self.registry.stop(self.recorder)
        with open(capture, "wb") as out:
            self.recorder = self.registry.start(
                ["parec", "-d", "t.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                 "--latency-msec=10", "--raw"],
                f"parec-{self.name}-{self.runs}",
                env=dict(self.sound.env, PULSE_SERVER=self.sound.server), stdout=out)

    def sound_server_gone(self):
        """Ends the player's sound server (and the recorder with it), as a desktop's audio
        restart does."""
        self.registry.stop(self.recorder)
        self.recorder = None
        self.sound.stop()

    def sound_server_back(self):
        """Starts the sound server again on the same socket, recording into a new file."""
        self.sound.start()
        self.restarts = getattr(self, "restarts", 0) + 1
        capture = os.path.join(self.folder, f"capture-{self.runs}-{self.restarts}.raw")
        self._record(capture)
        self.listener = Listener(capture)

    def _find_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"the player exited with status {self.proc.returncode} at start")
        for wid in self.windows(TITLE):
            g = self.desktop.geometry(wid)
            if g and g[2:] == (WINDOW_W, WINDOW_H):
                return wid
        return None

    def windows(self, name=None):
        """The player's visible top-level windows (optionally by exact title)."""
        args = ["search", "--all", "--onlyvisible", "--pid", self.proc.pid]
        if name is not None:
            args += ["--name", "^" + re.escape(name) + "$"]
        out = self.desktop.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def drawn(self):
        """The analyser and readout show their black and dark backgrounds."""
        x, y = self.origin()
        return self.desktop.pixel(x + ANALYSER[0] + 1, y + ANALYSER[1] + 1) == BACK_RGB

    def check_alive(self):
        if self.proc.poll() is not None:
            code = self.proc.returncode
            how = f"signal {-code}" if code < 0 else f"status {code}"
            raise AssertionError(f"the player ended unexpectedly with {how}")

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout):
        wait_until(lambda: self.proc.poll() is not None, timeout, interval=0.005,
                   what="the player to exit")
        return self.proc.returncode

    def kill(self):
        if self.proc is not None:
            self.registry.stop(self.proc, grace=0)

    # --- where things are
    def origin(self):
        g = self.desktop.geometry(self.window)
        if g is None:
            self.check_alive()
            raise AssertionError("the player's window is gone")
        return g[0], g[1]

    def at(self, x, y, origin=None):
        ox, oy = origin or self.origin()
        return ox + x, oy + y

    def grab(self, box, origin=None):
        x, y, w, h = box
        sx, sy = self.at(x, y, origin)
        return self.desktop.grab(sx, sy, w, h)

    def grab_window(self, origin=None):
        return self.grab((0, 0, WINDOW_W, WINDOW_H), origin)

    def readout(self, origin=None):
        """The status readout's text, or None when it is no text of the font."""
        return self.reader.read(self.grab(READOUT, origin), white)

    def analyser(self, origin=None):
        return self.grab(ANALYSER, origin)

    # --- a person's hands
    def hover(self, x, y):
        self.desktop.move_pointer(*self.at(x, y))

    def click(self, x, y, button=1):
        self.hover(x, y)
        self.desktop.xdotool("click", button)

    def press(self, x, y, button=1):
        self.hover(x, y)
        self.desktop.xdotool("mousedown", button)

    def release(self, button=1):
        self.desktop.xdotool("mouseup", button)

    def drag(self, spot, dx, dy, steps=None):
        """Presses the left button at `spot`, moves the pointer by (dx, dy) in steps and
        lets go."""
        self.press(*spot)
        try:
            self.move_by(dx, dy, steps)
        finally:
            self.release()

    def move_by(self, dx, dy, steps=None):
        """Moves the pointer by (dx, dy) in steps of about 10 pixels, as a hand does."""
        steps = steps or max(4, (abs(dx) + abs(dy)) // 10)
        x0, y0 = self.desktop.pointer()
        for i in range(1, steps + 1):
            self.desktop.move_pointer(x0 + dx * i // steps, y0 + dy * i // steps)
            time.sleep(0.01)

    def park_pointer(self):
        """Moves the pointer over the bare skin (which hides the hover looks) and then
        onto the desktop, away from the window and the panel."""
        self.touch_skin()
        wait_until(lambda: self.lit_pixels(ON_BUTTON) < 10 and self.lit_pixels(MENU_LABEL) < 10, 5,
                   what="the hover looks to go")
        self.desktop.move_pointer(700, 300)

    # --- menu, tray icon and dialogs
    def _new_window(self, before, accept):
        for wid in self.windows():
            if wid in before:
                continue
            g = self.desktop.geometry(wid)
            if g and accept(wid, g):
                return wid, g
        return None

    def _popup(self, before):
        """The popup menu that opened since `before` (the windows then), once drawn."""
        wid, g = wait_until(lambda: self._new_window(before, lambda w, g: g[2] > 60 and g[3] > 60), 5,
                            what="the popup menu to open")
        menu = Menu(self.desktop, wid, g)
        wait_until(menu.read, 5, what="the popup menu's items to be drawn")
        return menu

    def open_menu(self):
        """Hovers the MENU label, checks it lights up, clicks it: the popup menu."""
        before = set(self.windows())
        self.light_up(MENU_LABEL, "the MENU label")
        self.desktop.xdotool("click", 1)
        return self._popup(before)

    def tray_icon(self):
        """The player's icon window inside tint2's tray, or None."""
        tray = self.desktop.tray_window()
        if tray is None:
            return None
        mine = set(self.windows())
        for wid, name, cls, x, y, w, h in self.desktop.tree(tray):
            if wid in mine:
                return wid
        return None

    def open_tray_menu(self):
        """A right press (and release) on the tray icon: the popup menu at the pointer."""
        icon = self.tray_icon()
        if icon is None:
            raise AssertionError("no tray icon to press")
        x, y, w, h = self.desktop.geometry(icon)
        before = set(self.windows())
        self.desktop.move_pointer(x + w // 2, y + h // 2)
        self.desktop.xdotool("mousedown", 3)
        self.desktop.xdotool("mouseup", 3)
        return self._popup(before)

    def wait_dialog(self, title, size=None, timeout=10):
        """A new visible window of the player with this title (and client size)."""

        def find():
            for wid in self.windows(title):
                if wid == self.window:
                    continue
                g = self.desktop.geometry(wid)
                if g and (size is None or g[2:] == size):
                    return wid
            return None

        return wait_until(find, timeout, what=f"the {title!r} dialog")

    def wait_focus(self, window, timeout=5):
        """Waits until `window` has the keyboard, as a new dialog gets it from openbox."""
        if wait_until(lambda: self.desktop.active_window() == window, timeout):
            return
        self.desktop.xdotool("windowactivate", "--sync", window)

    def open_url(self, url):
        """Menu, "Open URL...", type the address over the preselected one, Enter. Returns
        the moment Enter was pressed."""
        menu = self.open_menu()
        menu.choose("Open URL...")
        dialog = self.wait_dialog(CAPTION)
        self.wait_focus(dialog)
        self.desktop.xdotool("type", "--delay", 15, url)
        before = time.monotonic()
        self.desktop.xdotool("key", "Return")
        entered = (before + time.monotonic()) / 2
        wait_until(lambda: not self.desktop.is_viewable(dialog), 5, what="the Open URL dialog to close")
        return entered

    def lit_pixels(self, hot):
        x0, y0, x1, y1 = hot
        return self.grab((x0, y0, x1 - x0 + 1, y1 - y0 + 1)).count(orange)

    def touch_skin(self):
        """Moves the pointer over the bare skin, which hides both hover looks. (A pointer
        already there, as after a drag, is moved by a pixel: only a move counts.)"""
        spot = self.at(*SKIN_SPOT)
        if self.desktop.pointer() == spot:
            spot = (spot[0] + 1, spot[1])
        self.desktop.move_pointer(*spot)

    def light_up(self, hot, what):
        """A move over the bare skin, then onto the control: its lit look must come."""
        self.touch_skin()
        wait_until(lambda: self.lit_pixels(hot) < 10, 5, what=f"{what} to look plain off the pointer")
        self.hover(*centre(hot))
        wait_until(lambda: self.lit_pixels(hot) >= 40, 5, what=f"{what} to light up under the pointer")

    def click_on(self):
        """Hovers the ON button, checks it lights up, clicks it."""
        self.light_up(ON_BUTTON, "the ON button")
        self.desktop.xdotool("click", 1)

    def terminate(self, timeout=10):
        """Menu, "Terminate": returns the seconds from the click to the process's end."""
        menu = self.open_menu()
        self.desktop.move_pointer(*menu.item_centre("Terminate"))
        self.desktop.xdotool("click", 1)
        clicked = time.monotonic()
        self.wait_exit(timeout)
        return time.monotonic() - clicked
