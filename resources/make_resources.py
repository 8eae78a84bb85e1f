#!/usr/bin/env python3
"""Makes Lumbrel's built-in sounds and pictures.

    make_resources.py <output folder>

Writes Geluid01.wav ... Geluid12.wav (short synthesised tones, 16-bit PCM, mono, 44.1 kHz),
Lumbrel.png (the product picture shown in the About window, 300 x 247 with transparency) and
Lumbrel_22.png (the 22 x 22 tray icon with transparency). Standard library only; the output is
the same on every run.
"""

import math
import os
import struct
import sys
import zlib

RATE = 44100

# Each sound: a list of (frequency in Hz, length in seconds) notes, played one after the other,
# and a timbre (the relative strengths of the first harmonics).
SOUNDS = [
    ([(880, 0.25)], [1.0]),
    ([(660, 0.12), (880, 0.16)], [1.0, 0.3]),
    ([(523.25, 0.1), (659.25, 0.1), (783.99, 0.16)], [1.0, 0.2]),
    ([(1320, 0.08), (0, 0.05), (1320, 0.08)], [1.0]),
    ([(440, 0.3)], [1.0, 0.5, 0.25]),
    ([(988, 0.1), (740, 0.2)], [1.0, 0.4]),
    ([(587.33, 0.08), (698.46, 0.08), (880, 0.08), (1174.66, 0.16)], [1.0]),
    ([(330, 0.2), (495, 0.2)], [1.0, 0.6, 0.3, 0.15]),
    ([(1568, 0.06), (0, 0.04), (1568, 0.06), (0, 0.04), (1568, 0.06)], [1.0]),
    ([(784, 0.15), (587.33, 0.15), (392, 0.2)], [1.0, 0.3]),
    ([(1046.5, 0.35)], [1.0, 0.0, 0.3]),
    ([(523.25, 0.12), (1046.5, 0.22)], [1.0, 0.5]),
]


def tone_samples(notes, harmonics):
    samples = []
    norm = sum(abs(h) for h in harmonics) or 1.0
    for freq, seconds in notes:
        count = int(RATE * seconds)
        attack = max(1, int(RATE * 0.005))
        release = max(1, int(RATE * 0.03))
        for i in range(count):
            if freq <= 0:
                samples.append(0.0)
                continue
            t = i / RATE
            value = sum(h * math.sin(2 * math.pi * freq * (k + 1) * t) for k, h in enumerate(harmonics)) / norm
            envelope = min(1.0, i / attack, (count - i) / release)
            samples.append(value * envelope * 0.6)
    return samples


def wav_bytes(samples):
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(round(s * 32767))))) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def png_bytes(width, height, pixels):
    """pixels: a list of rows, each a list of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) for which inside(px, py) holds (simple anti-aliasing)."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def envelope_shape(left, top, width, height, stroke):
    """The outline of a letter envelope: a rectangle with a flap, drawn with the given stroke."""
    right, bottom = left + width, top + height
    apex_x, apex_y = left + width / 2, top + height * 0.58

    def near_segment(px, py, ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - (ax + t * dx), py - (ay + t * dy)) <= stroke / 2

    def body(px, py):
        return left <= px <= right and top <= py <= bottom

    def line(px, py):
        inner = left + stroke <= px <= right - stroke and top + stroke <= py <= bottom - stroke
        flap = near_segment(px, py, left, top, apex_x, apex_y) or near_segment(px, py, right, top, apex_x, apex_y)
        return body(px, py) and (not inner or flap)

    return body, line


def blend(under, over):
    """Porter-Duff 'over' for (r, g, b, a) with a in 0..1 floats."""
    ur, ug, ub, ua = under
    orr, og, ob, oa = over
    a = oa + ua * (1 - oa)
    if a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    return ((orr * oa + ur * ua * (1 - oa)) / a, (og * oa + ug * ua * (1 - oa)) / a,
            (ob * oa + ub * ua * (1 - oa)) / a, a)


def to_bytes(px):
    r, g, b, a = px
    return (int(round(r * 255)), int(round(g * 255)), int(round(b * 255)), int(round(a * 255)))


def draw_icon(size, left, top, width, height, stroke, canvas_w=None, canvas_h=None, badge=True):
    canvas_w = canvas_w or size
    canvas_h = canvas_h or size
    body, line = envelope_shape(left, top, width, height, stroke)
    badge_r = height * 0.32
    badge_cx, badge_cy = left + width - badge_r * 0.55, top + badge_r * 0.45
    paper = (0.97, 0.95, 0.86)
    ink = (0.13, 0.22, 0.45)
    red = (0.86, 0.16, 0.12)
    # Only pixels near the drawing can be covered.
    x0, x1 = int(left - stroke) - 1, int(badge_cx + badge_r + stroke) + 2
    y0, y1 = int(badge_cy - badge_r - stroke) - 1, int(top + height + stroke) + 2
    rows = []
    for y in range(canvas_h):
        row = []
        for x in range(canvas_w):
            px = (0.0, 0.0, 0.0, 0.0)
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                row.append(to_bytes(px))
                continue
            c = coverage(body, x, y)
            if c:
                px = blend(px, paper + (c,))
            c = coverage(line, x, y)
            if c:
                px = blend(px, ink + (c,))
            if badge:
                c = coverage(lambda a, b: math.hypot(a - badge_cx, b - badge_cy) <= badge_r, x, y)
                if c:
                    px = blend(px, red + (c,))
            row.append(to_bytes(px))
        rows.append(row)
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_resources.py <output folder>")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        path = os.path.join(out, name)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)

    for number, (notes, harmonics) in enumerate(SOUNDS, start=1):
        write("Geluid%02d.wav" % number, wav_bytes(tone_samples(notes, harmonics)))

    write("Lumbrel_22.png", png_bytes(22, 22, draw_icon(22, 2, 5, 18, 13, 1.6)))
    # The product picture: the envelope at the left of the About window's upper half, beside the
    # product name; the rest is transparent so the window's black shows through.
    write("Lumbrel.png", png_bytes(300, 247, draw_icon(0, 22, 36, 96, 64, 5, canvas_w=300, canvas_h=247)))


if __name__ == "__main__":
    main()
