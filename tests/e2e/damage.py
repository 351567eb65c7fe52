"""What a window gets drawn: the X server's DAMAGE extension, through libxcb (ctypes).

Every image a program puts into its window reaches the server as drawing, and DAMAGE
reports each drawn rectangle (level RawRectangles). Counting the reports that touch a
part of the window counts the paints that reached the screen there, as the server saw
them, with nothing in the program to count them: a paint that was not flushed, or never
asked for, is not there.
"""

import ctypes
import select
import threading
import time

_xcb = ctypes.CDLL("libxcb.so.1")
_damage = ctypes.CDLL("libxcb-damage.so.0")
_libc = ctypes.CDLL(None)

_xcb.xcb_connect.restype = ctypes.c_void_p
_xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
_xcb.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
_xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
_xcb.xcb_generate_id.restype = ctypes.c_uint32
_xcb.xcb_generate_id.argtypes = [ctypes.c_void_p]
_xcb.xcb_flush.argtypes = [ctypes.c_void_p]
_xcb.xcb_get_file_descriptor.argtypes = [ctypes.c_void_p]
_xcb.xcb_poll_for_event.restype = ctypes.c_void_p
_xcb.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
_xcb.xcb_get_extension_data.restype = ctypes.c_void_p
_xcb.xcb_get_extension_data.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_libc.free.argtypes = [ctypes.c_void_p]


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class _ExtensionReply(ctypes.Structure):
    _fields_ = [("response_type", ctypes.c_uint8), ("pad0", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("length", ctypes.c_uint32),
                ("present", ctypes.c_uint8), ("major_opcode", ctypes.c_uint8),
                ("first_event", ctypes.c_uint8), ("first_error", ctypes.c_uint8)]


class _Notify(ctypes.Structure):
    # xcb_damage_notify_event_t
    _fields_ = [("response_type", ctypes.c_uint8), ("level", ctypes.c_uint8),
                ("sequence", ctypes.c_uint16), ("drawable", ctypes.c_uint32),
                ("damage", ctypes.c_uint32), ("timestamp", ctypes.c_uint32),
                ("x", ctypes.c_int16), ("y", ctypes.c_int16),
                ("width", ctypes.c_uint16), ("height", ctypes.c_uint16)]


_damage.xcb_damage_query_version.restype = _Cookie
_damage.xcb_damage_query_version.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]
_damage.xcb_damage_query_version_reply.restype = ctypes.c_void_p
_damage.xcb_damage_query_version_reply.argtypes = [ctypes.c_void_p, _Cookie, ctypes.c_void_p]
_damage.xcb_damage_create.restype = _Cookie
_damage.xcb_damage_create.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint8]

_RAW_RECTANGLES = 0


class Watch:
    """Records, from start() to stop(), the moments (server milliseconds) at which the
    window got drawn on inside `box` (x, y, width, height in window pixels)."""

    def __init__(self, display, window, box):
        self.box = box
        self.moments = []
        self._stop = threading.Event()
        self._conn = _xcb.xcb_connect(display.encode(), None)
        if not self._conn or _xcb.xcb_connection_has_error(self._conn):
            raise RuntimeError(f"cannot connect to the X server {display}")
        ext = _xcb.xcb_get_extension_data(self._conn, ctypes.addressof(ctypes.c_char.in_dll(_damage, "xcb_damage_id")))
        reply = _ExtensionReply.from_address(ext)
        if not reply.present:
            raise RuntimeError("the X server has no DAMAGE extension")
        self._notify = reply.first_event
        # The version must be agreed on before the extension may be used.
        _libc.free(_damage.xcb_damage_query_version_reply(
            self._conn, _damage.xcb_damage_query_version(self._conn, 1, 1), None))
        _damage.xcb_damage_create(self._conn, _xcb.xcb_generate_id(self._conn), window, _RAW_RECTANGLES)
        _xcb.xcb_flush(self._conn)
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def _touches(self, n):
        x, y, w, h = self.box
        return n.x < x + w and x < n.x + n.width and n.y < y + h and y < n.y + n.height

    def _run(self):
        fd = _xcb.xcb_get_file_descriptor(self._conn)
        while not self._stop.is_set():
            select.select([fd], [], [], 0.05)
            while True:
                event = _xcb.xcb_poll_for_event(self._conn)
                if not event:
                    break
                n = _Notify.from_address(event)
                if (n.response_type & 0x7F) == self._notify and self._touches(n):
                    self.moments.append(n.timestamp)
                _libc.free(event)

    def stop(self):
        """Ends the watch; returns the number of paints: reports at distinct moments (one
        paint that reaches the server as several rectangles counts once)."""
        time.sleep(0.1)  # what was drawn by now has been reported
        self._stop.set()
        self._thread.join()
        _xcb.xcb_disconnect(self._conn)
        return len(set(self.moments))
