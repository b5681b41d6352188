#!/usr/bin/env python3
"""Draws the application icon: a tilted sheet of paper with rows of blue marks.

Writes beside this script:
- quindarel-16.png and quindarel-32.png: indexed colour from a 16-colour palette, one
  transparent entry, one palette colour per pixel;
- quindarel-48.png, -64.png, -128.png and -256.png: the 32 px design scaled up, each pixel the
  average of 4 x 4 samples of the same palette colours (RGBA), so the edges stay smooth;
- quindarel.svg: the 32 px design as vector shapes.
Only the standard library is needed:
    python3 resources/make_icon.py
"""
import math
import os
import struct
import zlib

# The classic 16-colour palette; index 0 doubles as the transparent colour.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
TRANSPARENT, BLACK, NAVY, SILVER, GREY, BLUE, WHITE = 16, 0, 4, 7, 8, 12, 15


SMALL_SIZES = (16, 32)
LARGE_SIZES = (48, 64, 128, 256)
SUPERSAMPLE = 4


class Design:
    """The sheet, its shadow and its marks for one image size, in pixels of that size."""

    def __init__(self, size):
        s = size / 32.0
        self.scale = s
        self.angle = -14 if size >= 32 else -10
        angle = math.radians(self.angle)
        self.cos_a, self.sin_a = math.cos(angle), math.sin(angle)
        # Sheet centre, half width and half height in pixels of this size.
        self.cx, self.cy = 15.5 * s, 16.0 * s
        self.hw, self.hh = 9.5 * s, 12.5 * s
        self.shadow = 1.5 * s
        self.border = max(1.0, 1.0 * s)
        # Row centres in pixels of the 32 px design; the small image has fewer, thinner rows.
        self.rows = [-7.5, -4.0, -0.5, 3.0, 6.5] if size >= 32 else [-6.0, -2.0, 2.0, 6.0]
        # Word breaks along each row, as fractions of the usable width.
        self.words = [[(0.0, 0.55), (0.65, 1.0)], [(0.0, 0.3), (0.4, 0.85)],
                      [(0.0, 0.7), (0.8, 1.0)], [(0.0, 0.45), (0.55, 0.9)], [(0.0, 0.6)]]
        self.mark_half = 0.9 * s if size >= 32 else 0.45
        self.margin = 2.5 * s

    def local(self, px, py, ox=0.0, oy=0.0):
        dx, dy = px - self.cx - ox, py - self.cy - oy
        return dx * self.cos_a + dy * self.sin_a, -dx * self.sin_a + dy * self.cos_a

    def marks(self):
        """(colour, left, top, width, height) of each mark, in the sheet's own coordinates."""
        left, width = -self.hw + self.margin, 2 * (self.hw - self.margin)
        for i, r in enumerate(self.rows):
            colour = BLUE if i % 2 == 0 else NAVY
            for a, b in self.words[i % len(self.words)]:
                yield (colour, left + a * width, r * self.scale - self.mark_half,
                       (b - a) * width, 2 * self.mark_half)

    def colour_at(self, px, py):
        """The palette index at the point (px, py) of the image."""
        u, v = self.local(px, py)
        su, sv = self.local(px, py, self.shadow, self.shadow)
        colour = TRANSPARENT
        if abs(su) <= self.hw and abs(sv) <= self.hh:
            colour = GREY  # drop shadow
        if abs(u) <= self.hw and abs(v) <= self.hh:
            colour = WHITE
            if self.hw - abs(u) < self.border or self.hh - abs(v) < self.border:
                colour = BLACK
            else:
                for mark, left, top, width, height in self.marks():
                    if left <= u <= left + width and top <= v <= top + height:
                        colour = mark
        return colour


def draw(size):
    """One palette index per pixel, sampled at the pixel's centre."""
    design = Design(size)
    return [[design.colour_at(x + 0.5, y + 0.5) for x in range(size)] for y in range(size)]


def draw_smooth(size):
    """RGBA per pixel: the average of SUPERSAMPLE x SUPERSAMPLE samples of the palette."""
    design = Design(size)
    n = SUPERSAMPLE
    offsets = [(i + 0.5) / n for i in range(n)]
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for oy in offsets:
                for ox in offsets:
                    colour = design.colour_at(x + ox, y + oy)
                    if colour != TRANSPARENT:
                        cr, cg, cb = PALETTE[colour]
                        r, g, b, a = r + cr, g + cg, b + cb, a + 1
            # Colour averaged over the covered samples, opacity by the share covered.
            row.append((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n)))
                       if a else (0, 0, 0, 0))
        pixels.append(row)
    return pixels


def svg():
    """The 32 px design as shapes in a 32 x 32 view box, turned about the sheet's centre."""
    d = Design(32)

    def hex_colour(index):
        return "#%02x%02x%02x" % PALETTE[index]

    def rect(x, y, w, h, **attrs):
        extra = "".join(f' {k.replace("_", "-")}="{v}"' for k, v in attrs.items())
        return f'<rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}"{extra}/>'

    # The shadow is the sheet moved along the image's axes; the border lies inside the edge.
    shadow = rect(-d.hw, -d.hh, 2 * d.hw, 2 * d.hh, fill=hex_colour(GREY))
    inset = d.border / 2
    sheet = [rect(-d.hw + inset, -d.hh + inset, 2 * (d.hw - inset), 2 * (d.hh - inset),
                  fill=hex_colour(WHITE), stroke=hex_colour(BLACK),
                  stroke_width=f"{d.border:g}")]
    for colour, left, top, width, height in d.marks():
        sheet.append(rect(round(left, 3), round(top, 3), round(width, 3), round(height, 3),
                          fill=hex_colour(colour)))
    sheet = "\n    ".join(sheet)
    turn = f"translate({d.cx:g} {d.cy:g}) rotate({d.angle:g})"
    shadow_turn = f"translate({d.cx + d.shadow:g} {d.cy + d.shadow:g}) rotate({d.angle:g})"
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
            'viewBox="0 0 32 32">\n'
            '  <title>Quindarel</title>\n'
            f'  <g transform="{shadow_turn}">\n    {shadow}\n  </g>\n'
            f'  <g transform="{turn}">\n    {sheet}\n  </g>\n'
            '</svg>\n')


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(pixels):
    """Indexed colour: one palette index per pixel."""
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    palette = PALETTE + [(0, 0, 0)]  # entry 16: transparent
    alpha = bytes([255] * 16 + [0])
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in palette))
            + chunk(b"tRNS", alpha)
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def png_rgba(pixels):
    """Truecolour with alpha: one (r, g, b, a) per pixel."""
    size = len(pixels)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in SMALL_SIZES:
        with open(os.path.join(here, f"quindarel-{size}.png"), "wb") as out:
            out.write(png(draw(size)))
    for size in LARGE_SIZES:
        with open(os.path.join(here, f"quindarel-{size}.png"), "wb") as out:
            out.write(png_rgba(draw_smooth(size)))
    with open(os.path.join(here, "quindarel.svg"), "w", encoding="utf-8") as out:
        out.write(svg())


if __name__ == "__main__":
    main()
