#!/usr/bin/env python3
"""Draws the application icon: a tilted sheet of paper with rows of blue marks.

Writes quindarel-16.png and quindarel-32.png (indexed colour from a 16-colour palette, one
transparent entry) beside this script. Only the standard library is needed:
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


def draw(size):
    s = size / 32.0
    angle = math.radians(-14 if size >= 32 else -10)
    cos_a, sin_a = math.cos(angle), math.sin(angle)
    # Sheet centre, half width and half height in pixels of this size.
    cx, cy = 15.5 * s, 16.0 * s
    hw, hh = 9.5 * s, 12.5 * s
    border = max(1.0, 1.0 * s)
    # Row centres in pixels of the 32 px design; the small image has fewer, thinner rows.
    rows = [-7.5, -4.0, -0.5, 3.0, 6.5] if size >= 32 else [-6.0, -2.0, 2.0, 6.0]
    # Word breaks along each row, as fractions of the usable width.
    words = [[(0.0, 0.55), (0.65, 1.0)], [(0.0, 0.3), (0.4, 0.85)], [(0.0, 0.7), (0.8, 1.0)],
             [(0.0, 0.45), (0.55, 0.9)], [(0.0, 0.6)]]
    mark_half = 0.9 * s if size >= 32 else 0.45

    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = x + 0.5, y + 0.5

            def local(ox=0.0, oy=0.0):
                dx, dy = px - cx - ox, py - cy - oy
                return dx * cos_a + dy * sin_a, -dx * sin_a + dy * cos_a

            u, v = local()
            su, sv = local(1.5 * s, 1.5 * s)
            colour = TRANSPARENT
            if abs(su) <= hw and abs(sv) <= hh:
                colour = GREY  # drop shadow
            if abs(u) <= hw and abs(v) <= hh:
                colour = WHITE
                if hw - abs(u) < border or hh - abs(v) < border:
                    colour = BLACK
                else:
                    margin = 2.5 * s
                    left, width = -hw + margin, 2 * (hw - margin)
                    for i, r in enumerate(rows):
                        if abs(v - r * s) <= mark_half:
                            frac = (u - left) / width
                            if any(a <= frac <= b for a, b in words[i % len(words)]):
                                colour = BLUE if i % 2 == 0 else NAVY
            row.append(colour)
        pixels.append(row)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    palette = PALETTE + [(0, 0, 0)]  # entry 16: transparent
    alpha = bytes([255] * 16 + [0])
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in palette))
            + chunk(b"tRNS", alpha)
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (16, 32):
        with open(os.path.join(here, f"quindarel-{size}.png"), "wb") as out:
            out.write(png(draw(size)))


if __name__ == "__main__":
    main()
