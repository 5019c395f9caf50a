#!/usr/bin/env python3
# Writes interlaced.png, the Adam7-interlaced fixture of the image-loading
# tests: 16 x 16 RGB, pixel (x, y) = red 10 + 15x, green 10 + 15y, blue 200,
# stored uncompressed so that every cut lands in pixel data of some pass.
# The committed file was made by this script; the tests do not run it.
#   usage: python3 tests/data/gdi/make_interlaced_png.py   (from anywhere)
import os
import struct
import zlib

W = H = 16
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def pixel(x, y):
    return bytes((10 + 15 * x, 10 + 15 * y, 200))


raw = b''
for x0, y0, dx, dy in PASSES:
    for y in range(y0, H, dy):
        raw += b'\0' + b''.join(pixel(x, y) for x in range(x0, W, dx))


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 1)) +
       chunk(b'IDAT', zlib.compress(raw, 0)) + chunk(b'IEND', b''))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'interlaced.png'), 'wb') as f:
    f.write(png)
