#!/usr/bin/env python3
"""Draws the application logo: src/host/windows/app.ico, and one PNG per size
in src/host/linux/icons/ for the Linux package's icon theme.

The logo: a blue rounded square holding a white invoice sheet with a folded
corner and three text lines. Drawn by supersampling so small sizes stay
smooth; needs only the Python standard library. Run it again after changing
the drawing and commit the .ico and the PNGs.
"""
import pathlib
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
SUPERSAMPLE = 4
BLUE = (40, 121, 246)
WHITE = (255, 255, 255)
LINE = (40, 121, 246)


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(u, v):
    """RGBA of the logo at (u, v) in the unit square, or None for transparent."""
    if not inside_rounded_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    # The sheet, with its top-right corner folded away.
    sx0, sy0, sx1, sy1, fold = 0.26, 0.18, 0.74, 0.82, 0.14
    in_sheet = sx0 <= u <= sx1 and sy0 <= v <= sy1 and not (u - (sx1 - fold) > (v - sy0))
    if in_sheet:
        if u >= sx1 - fold and v <= sy0 + fold:
            return (200, 220, 252, 255)  # the folded-over flap
        for top in (0.42, 0.54, 0.66):
            right = 0.62 if top != 0.66 else 0.52
            if 0.34 <= u <= right and top <= v <= top + 0.05:
                return LINE + (255,)
        return WHITE + (255,)
    return BLUE + (255,)


def render(size):
    n = SUPERSAMPLE
    rows = []
    for y in range(size):
        row = bytearray([0])  # PNG filter type: none
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if c is None:
                        continue
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            alpha = acc[3] / (n * n)
            if acc[3]:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    images = [(s, render(s)) for s in SIZES]
    target = root / "src" / "host" / "windows" / "app.ico"
    target.write_bytes(ico(images))
    print(f"wrote {target} ({target.stat().st_size} bytes)")
    icons = root / "src" / "host" / "linux" / "icons"
    icons.mkdir(parents=True, exist_ok=True)
    for size, data in images:
        (icons / f"{size}.png").write_bytes(data)
    print(f"wrote {len(images)} PNGs in {icons}")


if __name__ == "__main__":
    main()
