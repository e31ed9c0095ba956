#!/usr/bin/env python3
"""Builds a 1-bit font in the toolkit's binary format from an X11 bitmap font (PCF, optionally gzipped).

lv_font_conv reads outline fonts only; the LED matrix wants glyphs drawn for their cell size, where
every pixel is either lit or dark. This reads the glyphs of a PCF font as they are, adds the GUI's
symbols (drawn below for the cell, as the source fonts lack most of them), and writes either the
binary font or a dump in lv_font_conv's layout (font_info.json plus one PNG per glyph, dark on
white) that the asset check compares the binary against.

Usage: pixel_font.py <font.pcf[.gz]> <output> [bin|dump] [--ascent N] [--descent N]
  --ascent/--descent override the line's extent above and below the baseline when the layouts
  expect another line height than the source font's.
"""

import argparse
import gzip
import json
import os
import struct
import sys
import zlib

# Printable ASCII and the GUI's symbols: ▶ (cursors), ‹ › (value arrows), ∞ (unbounded values).
SYMBOLS = [0x25B6, 0x2039, 0x203A, 0x221E]
CODES = list(range(0x20, 0x7F)) + sorted(SYMBOLS)

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8


class Glyph:
    def __init__(self, advance, left, top, rows):
        # rows: list of strings of '#'/'.', top row first; left/top: the box's offset from the
        # pen position (x to the right, top = rows above the baseline).
        self.advance = advance
        self.left = left
        self.top = top
        self.rows = rows

    def trimmed(self):
        """The same glyph with empty rows and columns around the ink removed."""
        rows = self.rows
        lit = [(y, x) for y, r in enumerate(rows) for x, c in enumerate(r) if c == "#"]
        if not lit:
            return Glyph(self.advance, 0, 0, [])
        y0 = min(y for y, _ in lit)
        y1 = max(y for y, _ in lit)
        x0 = min(x for _, x in lit)
        x1 = max(x for _, x in lit)
        return Glyph(self.advance, self.left + x0, self.top - y0, [r[x0:x1 + 1] for r in rows[y0:y1 + 1]])


class PcfFont:
    def __init__(self, data):
        if data[:4] != b"\x01fcp":
            raise ValueError("not a PCF font")
        (count,) = struct.unpack_from("<I", data, 4)
        self.tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
            self.tables[kind] = (fmt, offset, size)
        self.data = data
        self.metrics = self._metrics()
        self.bitmaps = self._bitmaps()
        self.encoding = self._encodings()
        self.ascent, self.descent = self._accelerators()

    def _table(self, kind):
        fmt, offset, _ = self.tables[kind]
        (fmt,) = struct.unpack_from("<I", self.data, offset)
        order = ">" if fmt & (1 << 2) else "<"
        return fmt, offset + 4, order

    def _metrics(self):
        fmt, pos, o = self._table(PCF_METRICS)
        out = []
        if fmt & 0xFFFFFF00 == 0x100:
            (n,) = struct.unpack_from(o + "H", self.data, pos)
            pos += 2
            for i in range(n):
                v = [b - 0x80 for b in self.data[pos + 5 * i:pos + 5 * i + 5]]
                out.append(tuple(v))
        else:
            (n,) = struct.unpack_from(o + "I", self.data, pos)
            pos += 4
            for i in range(n):
                out.append(struct.unpack_from(o + "hhhhh", self.data, pos + 12 * i))
        return out  # (left bearing, right bearing, width, ascent, descent)

    def _bitmaps(self):
        fmt, pos, o = self._table(PCF_BITMAPS)
        (n,) = struct.unpack_from(o + "I", self.data, pos)
        pos += 4
        offsets = struct.unpack_from(o + "%dI" % n, self.data, pos)
        pos += 4 * n
        sizes = struct.unpack_from(o + "4I", self.data, pos)
        pos += 16
        pad = 1 << (fmt & 3)
        unit = 1 << ((fmt >> 4) & 3)
        msb_bytes = bool(fmt & (1 << 2))
        msb_bits = bool(fmt & (1 << 3))
        blob = bytearray(self.data[pos:pos + sizes[fmt & 3]])
        # Into most significant bit first within bytes, in the order the rows are read.
        if not msb_bits:
            blob = bytearray(int("{:08b}".format(b)[::-1], 2) for b in blob)
        if msb_bytes != msb_bits and unit > 1:
            for i in range(0, len(blob) - unit + 1, unit):
                blob[i:i + unit] = blob[i:i + unit][::-1]
        glyphs = []
        for i in range(n):
            left, right, _, ascent, descent = self.metrics[i]
            width = right - left
            height = ascent + descent
            stride = (width + 7) // 8
            stride = (stride + pad - 1) // pad * pad
            rows = []
            for y in range(height):
                row = blob[offsets[i] + y * stride:offsets[i] + (y + 1) * stride]
                bits = "".join("{:08b}".format(b) for b in row)[:width]
                rows.append(bits.replace("1", "#").replace("0", "."))
            glyphs.append(rows)
        return glyphs

    def _encodings(self):
        fmt, pos, o = self._table(PCF_BDF_ENCODINGS)
        first_col, last_col, first_row, last_row, _ = struct.unpack_from(o + "5h", self.data, pos)
        pos += 10
        cols = last_col - first_col + 1
        enc = {}
        for row in range(first_row, last_row + 1):
            for col in range(first_col, last_col + 1):
                i = (row - first_row) * cols + (col - first_col)
                (g,) = struct.unpack_from(o + "H", self.data, pos + 2 * i)
                if g != 0xFFFF:
                    enc[row * 256 + col] = g
        return enc

    def _accelerators(self):
        kind = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        _, pos, o = self._table(kind)
        return struct.unpack_from(o + "ii", self.data, pos + 8)

    def glyph(self, code):
        if code not in self.encoding:
            return None
        i = self.encoding[code]
        left, _, width, ascent, _ = self.metrics[i]
        return Glyph(width, left, ascent, self.bitmaps[i])


def symbol(code, cap):
    """The GUI's symbols drawn for a cap height: the source fonts have none or only some of them."""
    if code == 0x25B6:  # ▶: a solid right-pointing triangle of the cap height (odd: a sharp tip)
        h = cap if cap % 2 else cap - 1
        half = h // 2
        rows = ["#" * (half + 1 - abs(y - half)) for y in range(h)]
        w = half + 1
        rows = [r.ljust(w, ".") for r in rows]
        return Glyph(w + 1, 0, h, rows)
    if code in (0x2039, 0x203A):  # ‹ ›: a chevron of the x-height's size
        h = max(3, (cap - 1) | 1)
        half = h // 2
        rows = []
        for y in range(h):
            d = half - abs(y - half)
            row = ["."] * (half + 1)
            row[half - d if code == 0x2039 else d] = "#"
            rows.append("".join(row))
        return Glyph(half + 2, 0, h - (cap - h) // 2, rows)
    if code == 0x221E:  # ∞: two loops side by side
        if cap >= 6:
            rows = [".##.##.", "#..#..#", "#..#..#", ".##.##."]
        else:
            rows = [".#.#.", "#.#.#", ".#.#."]
        return Glyph(len(rows[0]) + 1, 0, len(rows) + (cap - len(rows)) // 2, rows)
    raise ValueError(code)


def build_glyphs(font):
    cap = font.glyph(ord("H")).trimmed().top
    glyphs = {}
    for code in CODES:
        g = symbol(code, cap) if code in SYMBOLS else font.glyph(code)
        if g is None:
            raise ValueError("glyph U+%04X missing from the font" % code)
        glyphs[code] = g.trimmed()
    return glyphs


def bits_needed(values, signed):
    n = 1
    while True:
        if signed and all(-(1 << (n - 1)) <= v < (1 << (n - 1)) for v in values):
            return n
        if not signed and all(0 <= v < (1 << n) for v in values):
            return n
        n += 1


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def table(tag, body):
    body += b"\0" * (-(len(body) + 8) % 4)
    return struct.pack("<I", len(body) + 8) + tag + body


def write_bin(glyphs, ascent, descent, size, path):
    order = CODES  # glyph id = position + 1 (id 0 is reserved)
    records = []
    adv_bits = bits_needed([g.advance for g in glyphs.values()], False)
    xy_bits = bits_needed([v for g in glyphs.values() for v in (g.left, g.top - len(g.rows))], True)
    wh_bits = bits_needed([v for g in glyphs.values() for v in (len(g.rows[0]) if g.rows else 0, len(g.rows))],
                          False)
    for code in order:
        g = glyphs[code]
        w = len(g.rows[0]) if g.rows else 0
        h = len(g.rows)
        bw = BitWriter()
        bw.put(g.advance, adv_bits)
        bw.put(g.left & ((1 << xy_bits) - 1), xy_bits)
        bw.put((g.top - h) & ((1 << xy_bits) - 1), xy_bits)
        bw.put(w, wh_bits)
        bw.put(h, wh_bits)
        for row in g.rows:
            for c in row:
                bw.put(1 if c == "#" else 0, 1)
        records.append(bw.bytes())
    glyf = b""
    loca = [8]
    for rec in records:
        loca.append(8 + len(glyf))
        glyf += rec
    tops = [g.top for g in glyphs.values() if g.rows]
    bottoms = [g.top - len(g.rows) for g in glyphs.values() if g.rows]
    head = struct.pack("<IHHhhHhHhhHHBBBBBBBBBBhH", 1, 4, size, ascent, -descent, ascent, -descent, 0,
                       min(bottoms), max(tops), 0, 0, 1, 0, 0, 1, xy_bits, wh_bits, adv_bits, 0, 0, 0, 0, 0)
    ascii_codes = list(range(0x20, 0x7F))
    symbols = sorted(SYMBOLS)
    sym_list = b"".join(struct.pack("<H", c - symbols[0]) for c in symbols)
    sub_header = struct.pack("<IIHHHBB", 12 + 32, 0x20, len(ascii_codes), 1, 0, 2, 0)
    sub_header += struct.pack("<IIHHHBB", 12 + 32, symbols[0], symbols[-1] - symbols[0] + 1,
                              1 + len(ascii_codes), len(symbols), 3, 0)
    cmap = table(b"cmap", struct.pack("<I", 2) + sub_header + sym_list)
    loca_t = table(b"loca", struct.pack("<I", len(loca)) + b"".join(struct.pack("<I", v) for v in loca))
    glyf_t = table(b"glyf", glyf)
    with open(path, "wb") as f:
        f.write(table(b"head", head) + cmap + loca_t + glyf_t)


def png_bytes(rows, width, height):
    raw = b""
    for y in range(height):
        raw += b"\0" + bytes(0 if (y < len(rows) and x < len(rows[y]) and rows[y][x] == "#") else 255
                             for x in range(width))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_dump(glyphs, ascent, descent, size, folder):
    os.makedirs(folder, exist_ok=True)
    info = {"ascent": ascent, "descent": -descent, "size": size, "glyphs": []}
    for code in CODES:
        g = glyphs[code]
        w = len(g.rows[0]) if g.rows else 0
        h = len(g.rows)
        info["glyphs"].append({"code": code, "advanceWidth": g.advance,
                               "bbox": {"x": g.left, "y": g.top - h, "width": w, "height": h}})
        if w and h:
            # A margin of white around the glyph, as the converter's own pictures have.
            rows = ["." + r + "." for r in ["." * w] + g.rows + ["." * w]]
            with open(os.path.join(folder, "%x.png" % code), "wb") as f:
                f.write(png_bytes(rows, w + 2, h + 2))
    with open(os.path.join(folder, "font_info.json"), "w") as f:
        json.dump(info, f, indent=2)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("source")
    p.add_argument("output")
    p.add_argument("format", nargs="?", default="bin", choices=["bin", "dump"])
    p.add_argument("--ascent", type=int)
    p.add_argument("--descent", type=int)
    a = p.parse_args()
    opener = gzip.open if a.source.endswith(".gz") else open
    with opener(a.source, "rb") as f:
        font = PcfFont(f.read())
    glyphs = build_glyphs(font)
    ascent = font.ascent if a.ascent is None else a.ascent
    descent = font.descent if a.descent is None else a.descent
    # A glyph outside the line would be cut by the label that shows it.
    for code, g in glyphs.items():
        if g.rows and (g.top > ascent or g.top - len(g.rows) < -descent):
            raise ValueError("glyph U+%04X does not fit a line of ascent %d and descent %d" % (code, ascent, descent))
    size = ascent + descent
    if a.format == "bin":
        write_bin(glyphs, ascent, descent, size, a.output)
    else:
        write_dump(glyphs, ascent, descent, size, a.output)


if __name__ == "__main__":
    sys.exit(main())
