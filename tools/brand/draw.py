#!/usr/bin/env python3
"""Draws the launcher's brand images: the sprout mark (PNG at four sizes) and the three
SVG marks. Standard library only; the output is the same on every run.

    python3 tools/brand/draw.py          # writes into ui/ and resources/icons/
"""
import math
import os
import struct
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# --- Files -----------------------------------------------------------------------------

def write_atomic(path, data):
    """Temporary file in the same folder, flushed, then renamed over the target."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".draw-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)  # mkstemp makes 0600; these are ordinary source files
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def png(width, height, rgba):
    """8-bit RGBA PNG from rows of bytes, top row first."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(row) for row in rgba)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# --- The sprout mark ------------------------------------------------------------------
# Shapes are signed distance functions in a unit square (y down); each pixel takes one
# sample and its coverage from the distance, which anti-aliases at every size.

NIGHT_CENTRE = (0x15, 0x2B, 0x4E)
NIGHT_EDGE = (0x08, 0x10, 0x20)
CYAN = (0x00, 0xC8, 0xF0)
MINT = (0x7F, 0xE3, 0xDC)
STEM = (0x4C, 0xD6, 0xB4)
HAY = (0xF2, 0xC4, 0x62)
HAY_DEEP = (0xB9, 0x86, 0x2C)


def clamp(x, lo=0.0, hi=1.0):
    return lo if x < lo else hi if x > hi else x


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - dx * t, py - ay - dy * t)


def vesica(lx, ly, r, d):
    """A leaf pointed along the local y axis (two circle arcs)."""
    lx, ly = abs(lx), abs(ly)
    b = math.sqrt(r * r - d * d)
    if (ly - b) * d > lx * b:
        return math.hypot(lx, ly - b)
    return math.hypot(lx + d, ly) - r


def round_box(px, py, cx, cy, hw, hh, rad):
    qx, qy = abs(px - cx) - hw + rad, abs(py - cy) - hh + rad
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - rad


STEM_TOP = (0.5, 0.47)
STEM_POINTS = [(0.5 + 0.025 * math.sin(t / 8 * math.pi), 0.78 - (0.78 - STEM_TOP[1]) * t / 8)
               for t in range(9)]
LEAF_LEN, LEAF_WIDTH = 0.30, 0.125
_half_w, _half_l = LEAF_WIDTH / 2, LEAF_LEN / 2
LEAF_R = (_half_l * _half_l / _half_w + _half_w) / 2
LEAF_D = LEAF_R - _half_w


def leaf(direction):
    dx, dy = direction
    n = math.hypot(dx, dy)
    dx, dy = dx / n, dy / n
    cx, cy = STEM_TOP[0] + dx * _half_l, STEM_TOP[1] + dy * _half_l
    return (cx, cy, dx, dy)


LEAVES = [leaf((-0.86, -0.52)), leaf((0.84, -0.66))]
SOIL = (0.5, 0.80, 0.34, 0.055)  # centre x, centre y, half width, half height


def mark_pixel(x, y, px, rounded):
    """Colour and alpha of one pixel at unit coordinates (x, y); px is one pixel's size."""
    aa = lambda d: clamp(0.5 - d / px)
    # Ground: a navy square (rounded for the icons), lighter towards the leaves.
    if rounded:
        alpha = aa(round_box(x, y, 0.5, 0.5, 0.5, 0.5, 0.22))
        if alpha <= 0.0:
            return (0, 0, 0), 0.0
    else:
        alpha = 1.0
    glow_t = clamp(math.hypot(x - 0.5, y - 0.42) / 0.72)
    colour = mix(NIGHT_CENTRE, NIGHT_EDGE, glow_t)

    # Leaves' halo: cyan light falling off with distance.
    leaf_d = []
    for cx, cy, dx, dy in LEAVES:
        qx, qy = x - cx, y - cy
        ly = qx * dx + qy * dy
        lx = -qx * dy + qy * dx
        leaf_d.append((vesica(lx, ly, LEAF_R, LEAF_D), lx, ly))
    near = min(d for d, _, _ in leaf_d)
    if near > 0:
        colour = mix(colour, CYAN, 0.42 * math.exp(-(near / 0.07) ** 2))

    # Stem, then the soil over its foot.
    stem_d = min(seg_dist(x, y, *STEM_POINTS[i], *STEM_POINTS[i + 1])
                 for i in range(len(STEM_POINTS) - 1)) - 0.021
    colour = mix(colour, STEM, aa(stem_d))
    scx, scy, shw, shh = SOIL
    soil_d = round_box(x, y, scx, scy, shw, shh, shh)
    if soil_d < px:
        t = clamp((y - (scy - shh)) / (2 * shh))
        soil = mix(HAY, HAY_DEEP, t * 0.8)
        # a few darker grains in the band
        grain = (math.sin(x * 91.0) * math.sin(y * 57.0 + x * 13.0)) > 0.82
        if grain:
            soil = mix(soil, HAY_DEEP, 0.6)
        colour = mix(colour, soil, aa(soil_d))

    # Leaves: cyan at the stem, mint at the tip, a light midrib.
    for (d, lx, ly) in leaf_d:
        cover = aa(d)
        if cover <= 0:
            continue
        t = clamp(ly / LEAF_LEN + 0.5)
        body = mix(CYAN, MINT, t * 0.75)
        rib = clamp(0.5 - (abs(lx) - 0.0045) / px) * clamp(1.0 - abs(ly) / (_half_l * 0.9))
        body = mix(body, (0xD8, 0xFB, 0xFF), rib * 0.7)
        colour = mix(colour, body, cover)
    return colour, alpha


def draw_mark(size, rounded=False):
    rows = []
    px = 1.0 / size
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * px
        for i in range(size):
            x = (i + 0.5) * px
            colour, alpha = mark_pixel(x, y, px, rounded)
            row += bytes((round(colour[0]), round(colour[1]), round(colour[2]), round(alpha * 255)))
        rows.append(row)
    return png(size, size, rows)


# --- SVG marks ------------------------------------------------------------------------

def zindle_logo():
    # The wordmark "zindle" in round white strokes, 120 x 42.
    s = 'fill="none" stroke="#FFFFFF" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"'
    parts = [
        'M6 17h13L6 31h13',                       # z
        'M27 19v12',                              # i stem
        'M36 31V19m0 5a5.5 5.5 0 0 1 11 0v7',     # n
        'M66 10v21m0-6a6 6 0 1 1-12 0a6 6 0 1 1 12 0',  # d
        'M75 10v21',                              # l
        'M83 25h12a6 6 0 1 0-2 4.5',              # e
    ]
    dots = '<circle cx="27" cy="12" r="2.6" fill="#FFFFFF"/>'
    paths = "".join(f'<path d="{d}"/>' for d in parts)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="120" height="42" viewBox="0 0 120 42">'
            f'<g transform="translate(12 0)"><g {s}>{paths}</g>{dots}</g></svg>\n')


def mo_mark():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64" '
            'role="img" aria-label="favicon"><title>favicon</title>'
            '<rect width="64" height="64" rx="16" fill="#F2C462"/>'
            '<path d="M15 45V27a7 7 0 0 1 14 0v18m0-18a7 7 0 0 1 14 0v18" fill="none" '
            'stroke="#090D14" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>'
            '<circle cx="49" cy="44" r="4" fill="#090D14"/></svg>\n')


LETTERS = {
    "M": "M0 220V0l80 130L160 0v220",
    "O": "M80 0a80 110 0 1 0 0.1 0Z",
    "R": "M0 220V0h95a60 60 0 0 1 0 120H0m95 0 65 100",
    "V": "M0 0l80 220L160 0",
    "A": "M0 220 80 0l80 220M30 140h100",
    "N": "M0 220V0l160 220V0",
    "E": "M160 0H0v220h160M0 110h130",
    "B": "M0 110h90a55 55 0 0 0 0-110H0v220h100a55 55 0 0 0 0-110",
    "T": "M0 0h160M80 0v220",
}


def morvane_bot_logo():
    # A small robot head, then "MORVANE BOT" in geometric strokes, 1680 x 420. The letters
    # are drawn in a 160 x 220 box and scaled to fit the width.
    head = ('<g transform="translate(20 26)">'
            '<g fill="none" stroke="#00C8F0" stroke-width="26" stroke-linecap="round" stroke-linejoin="round">'
            '<rect x="40" y="120" width="250" height="210" rx="56"/>'
            '<path d="M165 120V72"/></g>'
            '<circle cx="165" cy="58" r="20" fill="#00C8F0"/>'
            '<circle cx="120" cy="220" r="24" fill="#7FE3DC"/>'
            '<circle cx="210" cy="220" r="24" fill="#7FE3DC"/>'
            '<path d="M120 280h90" stroke="#7FE3DC" stroke-width="18" stroke-linecap="round"/></g>')
    scale, advance, space = 0.6, 124 / 0.6, 60 / 0.6
    x = 0.0
    strokes = []
    for ch in "MORVANE BOT":
        if ch == " ":
            x += space
            continue
        strokes.append(f'<path transform="translate({x:.1f} 0)" d="{LETTERS[ch]}"/>')
        x += advance
    words = (f'<g transform="translate(372 144) scale({scale})" fill="none" stroke="#E8EEF2" '
             'stroke-width="40" stroke-linecap="round" stroke-linejoin="round">' + "".join(strokes) + '</g>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="1680" height="420" viewBox="0 0 1680 420">'
            + head + words + '</svg>\n')


def main():
    ui = os.path.join(ROOT, "ui")
    icons = os.path.join(ROOT, "resources", "icons")
    write_atomic(os.path.join(ui, "verdle-mark.png"), draw_mark(512))
    write_atomic(os.path.join(ui, "brand", "verdle-mark-256.png"), draw_mark(256))
    write_atomic(os.path.join(icons, "32x32.png"), draw_mark(32, rounded=True))
    write_atomic(os.path.join(icons, "tray", "44x44.png"), draw_mark(44, rounded=True))
    write_atomic(os.path.join(ui, "brand", "zindle-logo.svg"), zindle_logo().encode())
    write_atomic(os.path.join(ui, "brand", "mo-mark.svg"), mo_mark().encode())
    write_atomic(os.path.join(ui, "brand", "morvane-bot-logo.svg"), morvane_bot_logo().encode())


if __name__ == "__main__":
    main()
