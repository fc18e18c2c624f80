#!/usr/bin/env python3
"""Draws the start pictures and About logos of the editions (plain shapes in
the edition's accent colour) into resources/images. Run once; the results are
committed."""
import math, os, struct, zlib, sys

def png(path, w, h, pixel):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixel(x, y))
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b'')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)

def ring(cx, cy, r0, r1, accent, bg):
    def pixel(x, y):
        d = math.hypot(x - cx, y - cy)
        cov = max(0.0, min(1.0, d - r0 + 0.5)) * max(0.0, min(1.0, r1 - d + 0.5))
        return bytes([int(bg[i] * (1 - cov) + accent[i] * cov) for i in range(3)] + [bg[3] if cov == 0 else max(bg[3], int(255 * cov))])
    return pixel

def start(path, scale, accent):
    w, h = 600 * scale, 360 * scale
    bg = (34, 36, 38, 255)
    inner = ring(w / 2, h / 2 - 20 * scale, 52 * scale, 64 * scale, accent, bg)
    def pixel(x, y):
        # a thin accent line under the ring
        if abs(y - (h / 2 + 70 * scale)) < 1.5 * scale and abs(x - w / 2) < 90 * scale:
            return bytes(list(accent) + [255])
        return inner(x, y)
    png(path, w, h, pixel)

root = sys.argv[1] if len(sys.argv) > 1 else 'resources/images'
teal = (69, 164, 161)
for ed in ('Orvane', 'Dremi360'):
    start(f'{root}/start/{ed}/start_page.png', 1, teal)
    start(f'{root}/start/{ed}/start_page2x.png', 2, teal)
    png(f'{root}/about/{ed}/logo_about.png', 80, 80, ring(40, 40, 24, 34, teal, (0, 0, 0, 0)))
os.makedirs(f'{root}/about/Quindle', exist_ok=True)
open(f'{root}/about/Quindle/logo_about.svg', 'w').write(
    '<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80" viewBox="0 0 80 80">'
    '<circle cx="40" cy="40" r="29" fill="none" stroke="#F56B00" stroke-width="10"/></svg>\n')
