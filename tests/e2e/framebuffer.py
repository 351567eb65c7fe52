"""The X server's screen, read straight from Xvfb's memory-mapped framebuffer.

Xvfb started with `-fbdir DIR` keeps its screen in DIR/Xvfb_screen0, an XWD image that
the server draws into. Reading it costs no X round trip and no process, so a check can
look at the screen every few milliseconds; it sees exactly what a person would, since
nothing composites on top. Pixels are (red, green, blue) tuples; coordinates are screen
pixels. Only the 24-bit TrueColor layout that `-screen 0 WxHx24` gives is supported.
"""

import mmap
import os
import struct
import subprocess


class Image:
    """A rectangle of pixels copied out of the screen, rows top to bottom."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows  # list of bytes objects, 3 bytes (R, G, B) per pixel

    def pixel(self, x, y):
        row = self.rows[y]
        return (row[3 * x], row[3 * x + 1], row[3 * x + 2])

    def crop(self, x, y, width, height):
        return Image(width, height, [r[3 * x : 3 * (x + width)] for r in self.rows[y : y + height]])

    def key(self):
        """Hashable content, for comparing two looks of the same region."""
        return b"".join(self.rows)

    def count(self, predicate):
        return sum(
            1
            for y in range(self.height)
            for x in range(self.width)
            if predicate(self.pixel(x, y))
        )

    def ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + b"".join(self.rows)

    def save_png(self, path, scale=1, transparent=None):
        """Writes a PNG through ImageMagick, optionally scaled up without smoothing and
        with one colour (an (r, g, b) tuple) made transparent."""
        args = ["convert", "ppm:-"]
        if transparent is not None:
            args += ["-transparent", "#%02x%02x%02x" % transparent]
        if scale != 1:
            args += ["-filter", "point", "-resize", f"{scale * 100}%"]
        args += ["-strip", path]
        subprocess.run(args, input=self.ppm(), check=True)


class Framebuffer:
    def __init__(self, path):
        self.path = path
        self.file = open(path, "rb")
        self.map = mmap.mmap(self.file.fileno(), 0, prot=mmap.PROT_READ)
        header = struct.unpack(">25I", self.map[:100])
        header_size, depth = header[0], header[3]
        self.width, self.height = header[4], header[5]
        byte_order, bits_per_pixel, self.stride = header[7], header[11], header[12]
        masks = header[14:17]
        ncolors = header[19]
        if depth != 24 or bits_per_pixel != 32 or byte_order != 0 or masks != (0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError(f"unsupported framebuffer layout in {path}")
        self.offset = header_size + 12 * ncolors

    def close(self):
        self.map.close()
        self.file.close()

    def grab(self, x, y, width, height):
        """The screen rectangle at (x, y), clipped to the screen."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        rows = []
        for row in range(y0, y1):
            start = self.offset + row * self.stride + 4 * x0
            raw = self.map[start : start + 4 * (x1 - x0)]
            # Stored as B, G, R, pad per pixel: reorder to R, G, B.
            out = bytearray(3 * (x1 - x0))
            out[0::3] = raw[2::4]
            out[1::3] = raw[1::4]
            out[2::3] = raw[0::4]
            rows.append(bytes(out))
        return Image(max(0, x1 - x0), len(rows), rows)

    def pixel(self, x, y):
        start = self.offset + y * self.stride + 4 * x
        b, g, r = self.map[start], self.map[start + 1], self.map[start + 2]
        return (r, g, b)

    def screen(self):
        return self.grab(0, 0, self.width, self.height)


def find(fbdir):
    return Framebuffer(os.path.join(fbdir, "Xvfb_screen0"))
