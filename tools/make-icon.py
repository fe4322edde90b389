#!/usr/bin/env python3
"""Makes a Windows icon (.ico) from a picture drawn as text (see src/main/win32/moth.txt).

    make-icon.py PICTURE.txt OUT.ico

The picture is drawn at one size; the icon holds it at 16, 32, 48 and 64 pixels (halved by
averaging 2 by 2 pixels, enlarged by repeating them), each as a 32-bit image with its
transparency. The same picture always gives the same bytes."""
import struct
import sys


def read_picture(path):
    palette, rows = {}, []
    for line in open(path, encoding='utf-8').read().splitlines():
        if not line or line.startswith('#'):
            continue
        parts = line.split()
        if len(parts) == 2 and len(parts[0]) == 1 and not rows:
            ch, colour = parts
            if colour == 'none':
                palette[ch] = (0, 0, 0, 0)
            else:
                v = int(colour.lstrip('#'), 16)
                palette[ch] = (v >> 16, (v >> 8) & 255, v & 255, 255)
            continue
        rows.append([palette[c] for c in line])
    size = len(rows)
    if size == 0 or any(len(r) != size for r in rows):
        sys.exit(f'{path}: the picture is not square')
    return rows


def scaled(rows, size):
    n = len(rows)
    if size * 2 == n:  # halved: each pixel the average of four, weighted by their cover
        out = []
        for y in range(size):
            line = []
            for x in range(size):
                px = [rows[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
                a = sum(p[3] for p in px)
                if a == 0:
                    line.append((0, 0, 0, 0))
                    continue
                line.append(tuple((sum(p[i] * p[3] for p in px) + a // 2) // a
                                  for i in range(3)) + ((a + 2) // 4,))
            out.append(line)
        return out
    return [[rows[y * n // size][x * n // size] for x in range(size)] for y in range(size)]


def bitmap(rows):
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    rows = read_picture(sys.argv[1])
    images = [(s, bitmap(scaled(rows, s))) for s in (16, 32, 48, 64)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack('<BBBBHHII', s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(sys.argv[2], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
