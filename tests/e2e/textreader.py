"""Reads the player's pixel-font texts off the screen, with no OCR guesswork.

The status readout and the analyser's "No signal" are drawn in the Terminus bitmap
font's 12-pixel strike without antialiasing, so every character on screen is exactly
one of the strike's 6 x 12 glyph bitmaps. This module loads that strike from the OTB
file (the EBLC/EBDT bitmap tables and the cmap) and reads a screen region by matching
6-pixel cells against the glyphs exactly.
"""

import struct

FONT_PATH = "/usr/share/fonts/opentype/terminus/terminus-normal.otb"
STRIKE_PPEM = 12


def _tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i : 28 + 16 * i])
        tables[tag.decode("latin-1")] = (offset, length)
    return tables


def _cmap(data, offset):
    """Character code -> glyph id, from the first format-4 Unicode subtable."""
    count = struct.unpack(">H", data[offset + 2 : offset + 4])[0]
    for i in range(count):
        platform, encoding, sub = struct.unpack(">HHI", data[offset + 4 + 8 * i : offset + 12 + 8 * i])
        base = offset + sub
        if struct.unpack(">H", data[base : base + 2])[0] != 4:
            continue
        if (platform, encoding) not in ((3, 1), (0, 3), (0, 4), (0, 1)):
            continue
        segx2 = struct.unpack(">H", data[base + 6 : base + 8])[0]
        ends = base + 14
        starts = ends + segx2 + 2
        deltas = starts + segx2
        ranges = deltas + segx2
        mapping = {}
        for s in range(segx2 // 2):
            end = struct.unpack(">H", data[ends + 2 * s : ends + 2 * s + 2])[0]
            start = struct.unpack(">H", data[starts + 2 * s : starts + 2 * s + 2])[0]
            delta = struct.unpack(">h", data[deltas + 2 * s : deltas + 2 * s + 2])[0]
            range_at = ranges + 2 * s
            range_offset = struct.unpack(">H", data[range_at : range_at + 2])[0]
            for code in range(start, min(end, 0x7F) + 1):
                if range_offset == 0:
                    glyph = (code + delta) & 0xFFFF
                else:
                    at = range_at + range_offset + 2 * (code - start)
                    glyph = struct.unpack(">H", data[at : at + 2])[0]
                    if glyph:
                        glyph = (glyph + delta) & 0xFFFF
                mapping[code] = glyph
        return mapping
    raise RuntimeError("no usable cmap in the font")


def load_glyphs(path=FONT_PATH, ppem=STRIKE_PPEM):
    """Printable ASCII -> tuple of rows, each row a tuple of 0/1, from the bitmap strike."""
    with open(path, "rb") as f:
        data = f.read()
    tables = _tables(data)
    eblc, ebdt = tables["EBLC"][0], tables["EBDT"][0]
    cmap = _cmap(data, tables["cmap"][0])
    sizes = struct.unpack(">I", data[eblc + 4 : eblc + 8])[0]
    images = {}
    for s in range(sizes):
        rec = eblc + 8 + 48 * s
        array_offset, _, subtables, _ = struct.unpack(">IIII", data[rec : rec + 16])
        if data[rec + 44] != ppem or data[rec + 45] != ppem:
            continue
        for k in range(subtables):
            at = eblc + array_offset + 8 * k
            first, last, extra = struct.unpack(">HHI", data[at : at + 8])
            head = eblc + array_offset + extra
            index_format, image_format, image_offset = struct.unpack(">HHI", data[head : head + 8])
            if index_format != 2 or image_format != 5:
                continue  # the strike's glyphs all share one size: format 2 with bit data
            image_size = struct.unpack(">I", data[head + 8 : head + 12])[0]
            height, width = data[head + 12], data[head + 13]
            for glyph in range(first, last + 1):
                start = ebdt + image_offset + (glyph - first) * image_size
                bits = int.from_bytes(data[start : start + image_size], "big")
                total = 8 * image_size
                rows = tuple(
                    tuple((bits >> (total - 1 - (r * width + c))) & 1 for c in range(width))
                    for r in range(height)
                )
                images[glyph] = rows
    glyphs = {}
    for code in range(0x20, 0x7F):
        glyph = cmap.get(code)
        if glyph in images:
            glyphs[chr(code)] = images[glyph]
    if "0" not in glyphs or " " not in glyphs:
        raise RuntimeError(f"no {ppem}-pixel strike in {path}")
    return glyphs


class TextReader:
    def __init__(self, glyphs=None):
        self.glyphs = glyphs or load_glyphs()
        sample = self.glyphs["0"]
        self.cell_height = len(sample)
        self.cell_width = len(sample[0])
        self.by_bits = {}
        for char, rows in self.glyphs.items():
            self.by_bits.setdefault(rows, char)  # first wins: ' ' before any look-alike

    def bits(self, image, lit):
        return [[1 if lit(image.pixel(x, y)) else 0 for x in range(image.width)] for y in range(image.height)]

    def read(self, image, lit):
        """The text in `image`, whose lit pixels (lit(rgb) true) are glyph ink.

        Tries every placement of a row of whole cells inside the image; every lit pixel
        must fall in a cell and every cell must be exactly a glyph. Returns the text with
        blanks at both ends removed ("" for an empty region), or None when no placement
        explains the pixels.
        """
        grid = self.bits(image, lit)
        w, h, cw, ch = image.width, image.height, self.cell_width, self.cell_height
        lit_cols = [x for x in range(w) if any(grid[y][x] for y in range(h))]
        if not lit_cols:
            return ""
        for top in range(0, h - ch + 1):
            outside = any(grid[y][x] for y in list(range(top)) + list(range(top + ch, h)) for x in range(w))
            if outside:
                continue
            for left in range(0, cw):
                cells = (w - left) // cw
                right = left + cells * cw
                if lit_cols[0] < left or lit_cols[-1] >= right:
                    continue
                text = []
                for i in range(cells):
                    x0 = left + i * cw
                    key = tuple(tuple(grid[top + r][x0 : x0 + cw]) for r in range(ch))
                    char = self.by_bits.get(key)
                    if char is None:
                        break
                    text.append(char)
                else:
                    return "".join(text).strip()
        return None

    def render(self, text, width, height, left, top=0):
        """Bit rows of `text` placed at (left, top) in a width x height region, clipped."""
        grid = [[0] * width for _ in range(height)]
        for i, char in enumerate(text):
            rows = self.glyphs[char]
            for r, row in enumerate(rows):
                y = top + r
                if not 0 <= y < height:
                    continue
                for c, bit in enumerate(row):
                    x = left + i * self.cell_width + c
                    if bit and 0 <= x < width:
                        grid[y][x] = 1
        return grid

    def shows(self, image, lit, text):
        """True when `image` shows exactly `text` (possibly clipped at the sides) at some
        horizontal placement; used for texts wider than the region, like "Tarvik"."""
        grid = self.bits(image, lit)
        span = len(text) * self.cell_width
        for top in range(0, max(1, image.height - self.cell_height + 1)):
            for left in range(min(0, image.width - span) - 1, max(0, image.width - span) + 2):
                if self.render(text, image.width, image.height, left, top) == grid:
                    return True
        return False
