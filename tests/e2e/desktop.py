"""A private X desktop: Xvfb, openbox and a tint2 panel with a task bar and a tray.

Everything runs on a display number that Xvfb picks itself (-displayfd), so runs and
other users of the machine never collide. The X tools (xdotool, xprop, xwininfo) are
called with this desktop's DISPLAY; the screen is read through Xvfb's framebuffer file.
"""

import os
import re
import subprocess

import framebuffer
from procs import wait_until

SCREEN_W, SCREEN_H = 800, 600
PANEL_H = 28  # tint2 at the bottom edge, so a window at the top left is not pushed
DESKTOP_RGB = (51, 102, 153)  # the root window's colour: "nothing of ours here"
TASK_RGB = (200, 120, 40)  # a task button on tint2's task bar
PANEL_RGB = (40, 40, 40)

TINT2_CONFIG = f"""
# Background 1: the panel. Background 2: a task button.
rounded = 0
border_width = 0
background_color = #{PANEL_RGB[0]:02x}{PANEL_RGB[1]:02x}{PANEL_RGB[2]:02x} 100
border_color = #000000 0
rounded = 0
border_width = 0
background_color = #{TASK_RGB[0]:02x}{TASK_RGB[1]:02x}{TASK_RGB[2]:02x} 100
border_color = #000000 0

panel_items = TS
panel_monitor = all
panel_position = bottom center horizontal
panel_size = 100% {PANEL_H}
panel_margin = 0 0
panel_padding = 2 2 4
panel_dock = 0
wm_menu = 0
panel_layer = top
panel_background_id = 1
strut_policy = follow_size
autohide = 0

taskbar_mode = single_desktop
taskbar_padding = 0 0 2
taskbar_background_id = 0
taskbar_name = 0
task_text = 1
task_icon = 1
task_centered = 0
task_maximum_size = 140 24
task_padding = 2 2 4
task_background_id = 2
task_active_background_id = 2
task_urgent_background_id = 2
task_iconified_background_id = 2
task_font_color = #ffffff 100

systray_padding = 2 2 2
systray_background_id = 0
systray_sort = ascending
systray_icon_size = 16
systray_icon_asb = 100 0 0
systray_monitor = 1
tooltip = 0
"""


def openbox_config(path):
    """Debian's openbox settings with edge resistance off, so a window dragged near
    a screen edge lands exactly where the pointer says."""
    with open("/etc/xdg/openbox/rc.xml") as f:
        text = f.read()
    text = re.sub(r"<strength>\d+</strength>", "<strength>0</strength>", text)
    text = re.sub(r"<screen_edge_strength>\d+</screen_edge_strength>", "<screen_edge_strength>0</screen_edge_strength>", text)
    with open(path, "w") as f:
        f.write(text)


class Desktop:
    def __init__(self, registry, work):
        self.registry = registry
        self.work = work
        self.env = None
        self.fb = None
        self.display = None
        self.tint2 = None

    # --- start
    def start(self):
        fbdir = os.path.join(self.work, "fb")
        os.makedirs(fbdir, exist_ok=True)
        read_fd, write_fd = os.pipe()
        xvfb = self.registry.start(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
             "-fbdir", fbdir, "-nocursor", "-nolisten", "tcp", "-noreset", "+extension", "XTEST"],
            "xvfb",
            pass_fds=(write_fd,),
        )
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip()
        if not number or xvfb.poll() is not None:
            raise RuntimeError("Xvfb did not start (see logs/xvfb.log)")
        self.display = ":" + number.decode()
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        # The caller's desktop must not leak in: no scaling or theme of Qt's, no session
        # manager, no configuration folders but the run's own.
        self.env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(("QT_", "XDG_", "GTK_", "KDE_", "GNOME_", "DESKTOP_SESSION"))
            and key not in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")
        }
        self.env.update(
            DISPLAY=self.display,
            XDG_RUNTIME_DIR=runtime,
            DBUS_SESSION_BUS_ADDRESS="disabled:",  # no StatusNotifier host: the tray is XEmbed
            HOME=self.work,
        )
        self.fb = wait_until(lambda: self._framebuffer(fbdir), 10, what="the framebuffer file")

        # The desktop's colour: whatever shows it on screen is not one of our windows.
        # ImageMagick's `display -window root` sets it and exits with status 1 by
        # design (it has no window of its own to run), so the screen is what counts.
        colour = "#%02x%02x%02x" % DESKTOP_RGB
        subprocess.run(["display", "-window", "root", f"xc:{colour}"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        wait_until(lambda: self.fb.pixel(SCREEN_W // 2, SCREEN_H // 2) == DESKTOP_RGB, 5,
                   what="the desktop colour")

        rc = os.path.join(self.work, "openbox-rc.xml")
        openbox_config(rc)
        self.registry.start(["openbox", "--config-file", rc], "openbox", env=self.env)
        wait_until(self._wm_running, 10, what="openbox to manage the screen")

        self.start_panel()

    # --- the panel: task bar and tray (XEmbed) in one
    def start_panel(self):
        """Starts tint2 and waits until its tray and panel are there."""
        tint2rc = os.path.join(self.work, "tint2rc")
        with open(tint2rc, "w") as f:
            f.write(TINT2_CONFIG)
        self.tint2 = self.registry.start(["tint2", "-c", tint2rc], "tint2", env=dict(self.env, G_SLICE="always-malloc"))
        wait_until(self.tray_window, 10, what="tint2's tray")
        wait_until(lambda: self.fb.pixel(2, SCREEN_H - 2) == PANEL_RGB, 10, what="tint2 to draw its panel")

    def stop_panel(self):
        """Ends tint2, as a panel that quits or restarts does: its tray goes with it."""
        if self.tint2 is not None:
            self.registry.stop(self.tint2)
            self.tint2 = None
        wait_until(lambda: self.tray_window() is None, 10, what="tint2's tray to go")

    def ensure_panel(self):
        if self.tint2 is None or self.tint2.poll() is not None:
            self.tint2 = None
            self.start_panel()

    def _framebuffer(self, fbdir):
        path = os.path.join(fbdir, "Xvfb_screen0")
        if not os.path.exists(path) or os.path.getsize(path) < SCREEN_W * SCREEN_H * 4:
            return None
        return framebuffer.Framebuffer(path)

    def _wm_running(self):
        out = self.xprop_root("_NET_SUPPORTING_WM_CHECK")
        return "window id" in out

    # --- X tools
    def run(self, *args, check=True, timeout=20):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *[str(a) for a in args], check=check)

    def xprop_root(self, prop):
        return self.run("xprop", "-root", prop, check=False)

    def xprop(self, window, prop):
        return self.run("xprop", "-id", str(window), prop, check=False)

    def client_list(self):
        """The windows the window manager lists as its clients (_NET_CLIENT_LIST)."""
        out = self.xprop_root("_NET_CLIENT_LIST")
        return {int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)}

    def in_taskbar(self, window):
        """The window is a client the window manager lists for task bars: managed, and
        not skipping the task bar."""
        return window in self.client_list() and "_NET_WM_STATE_SKIP_TASKBAR" not in self.net_wm_state(window)

    def net_wm_state(self, window):
        out = self.xprop(window, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def geometry(self, window):
        """(x, y, width, height) of a window's client area, in screen pixels, or None."""
        out = self.run("xwininfo", "-id", str(window), check=False)
        values = {}
        for key, name in (("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"),
                          ("Width", "w"), ("Height", "h")):
            m = re.search(re.escape(key) + r":\s+(-?\d+)", out)
            if not m:
                return None
            values[name] = int(m.group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def frame_geometry(self, window):
        """(x, y, width, height) of the window with the window manager's frame."""
        out = self.run("xwininfo", "-children", "-id", str(window), check=False)
        m = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        if not m or "(the root window)" in out.split("Parent window id:")[1].splitlines()[0]:
            return self.geometry(window)
        return self.geometry(int(m.group(1), 16))

    def is_viewable(self, window):
        out = self.run("xwininfo", "-id", str(window), check=False)
        return "IsViewable" in out

    def shape_extents(self, window):
        """The bounding shape's extents (x, y, width, height) relative to the window."""
        out = self.run("xwininfo", "-shape", "-id", str(window), check=False)
        m = re.search(r"Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", out)
        if not m:
            return None  # "No window shape defined": the full rectangle
        w, h, x, y = map(int, m.groups())
        return x, y, w, h

    def tree(self, window="root"):
        """Lines of `xwininfo -tree` below `window`: (id, name, class, abs x, abs y, w, h)."""
        args = ["xwininfo", "-tree"] + (["-root"] if window == "root" else ["-id", str(window)])
        out = self.run(*args, check=False)
        found = []
        for line in out.splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) (.*?):? \((.*?)\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)', line)
            if m:
                wid, name, cls, w, h, _, _, ax, ay = m.groups()
                found.append((int(wid, 16), name, cls, int(ax), int(ay), int(w), int(h)))
        return found

    def tray_window(self):
        """tint2's tray: the owner of the tray selection, or None."""
        for wid, name, cls, *_ in self.tree():
            if "tint2" in cls:
                out = self.xprop(wid, "WM_NAME")
                if "tint2" in out:
                    return wid
        return None

    def panel_window(self):
        for wid, name, cls, x, y, w, h in self.tree():
            if "tint2" in cls and h == PANEL_H:
                return wid
        return None

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def move_pointer(self, x, y):
        """Moves the pointer and waits until it is there. (`mousemove --sync` would
        wait for ever when the pointer already stands at the target.)"""
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", x, y)

    # --- screen
    def grab(self, x, y, w, h):
        return self.fb.grab(x, y, w, h)

    def pixel(self, x, y):
        return self.fb.pixel(x, y)

    def save_screen(self, path):
        self.fb.screen().save_png(path)

    def stop(self):
        if self.fb:
            self.fb.close()
            self.fb = None
