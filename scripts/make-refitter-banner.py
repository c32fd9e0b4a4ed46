#!/usr/bin/env python3
"""Draws the update tool's banner (444 x 64) as a PNG with the standard library only.

Run once; the result is committed as resources/RefitterBanner.png and built into the tool.
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 444, 64


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def pixel(x, y):
    # Lavender to deep blue from top to bottom, lighter towards the left.
    top, bottom = (188, 178, 230), (70, 78, 160)
    color = mix(top, bottom, y / (HEIGHT - 1))
    color = mix(color, (255, 255, 255), 0.25 * (1 - x / WIDTH))
    # A soft wave across the banner.
    wave = 40 + 8 * math.sin(x / 38.0)
    if y > wave:
        color = mix(color, (52, 58, 130), 0.35)
    # A round badge with a downward arrow on the left.
    cx, cy, r = 36, 32, 22
    d = math.hypot(x - cx, y - cy)
    if d <= r:
        color = mix((250, 250, 255), color, max(0.0, d - (r - 1.5)) / 1.5)
        in_shaft = abs(x - cx) <= 4 and 17 <= y <= 34
        in_head = 30 <= y <= 45 and abs(x - cx) <= (45 - y)
        if in_shaft or in_head:
            color = (84, 90, 180)
    return color


def png(width, height):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/RefitterBanner.png"
    with open(out, "wb") as f:
        f.write(png(WIDTH, HEIGHT))
