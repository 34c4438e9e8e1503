#!/usr/bin/env python3
# Run as: draw_icon.py resources/icons
# Draws the project's application icon: a rounded square in deep teal with a white ring and a
# short tail (a "Q"), around two small sync arrows. Pure Python, PNG via zlib.
import math, struct, zlib, sys

def png(path, size, px):
    raw = b''.join(b'\x00' + bytes(px[y*size*4:(y+1)*size*4]) for y in range(size))
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) \
        + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

def sample(x, y):
    # x, y in [0,1]; returns (r,g,b,a) floats
    # rounded square
    m = 0.04; r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - m - r), 0); dy = max(abs(y - 0.5) - (0.5 - m - r), 0)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    t = y
    bg = (0.05 + 0.05*t, 0.45 - 0.15*t, 0.50 - 0.1*t)
    cx, cy = 0.5, 0.48
    d = math.hypot(x - cx, y - cy)
    white = (1, 1, 1)
    # ring
    if 0.24 < d < 0.31:
        return (*white, 1)
    # tail of the Q
    ux, uy = (x - 0.62), (y - 0.62)
    along = (ux + uy) / math.sqrt(2); across = (ux - uy) / math.sqrt(2)
    if -0.02 < along < 0.2 and abs(across) < 0.035:
        return (*white, 1)
    # inner sync arrows: two arcs
    if 0.10 < d < 0.145:
        ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
        if 20 < ang < 160 or 200 < ang < 340:
            return (1.0, 0.78, 0.25, 1)
    return (*bg, 1)

for size in (48, 128, 256):
    px = bytearray(size*size*4)
    n = 3
    for j in range(size):
        for i in range(size):
            acc = [0.0]*4
            for sj in range(n):
                for si in range(n):
                    r, g, b, a = sample((i + (si+0.5)/n)/size, (j + (sj+0.5)/n)/size)
                    acc[0] += r*a; acc[1] += g*a; acc[2] += b*a; acc[3] += a
            a = acc[3]/(n*n)
            k = (j*size + i)*4
            if a > 0:
                px[k] = int(255*acc[0]/acc[3]); px[k+1] = int(255*acc[1]/acc[3]); px[k+2] = int(255*acc[2]/acc[3])
            px[k+3] = int(255*a)
    png(sys.argv[1] + f'/quiven-{size}.png', size, px)
