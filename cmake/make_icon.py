#!/usr/bin/env python3
"""Renders the emblem at each icon size with rsvg-convert and writes the
PNGs (the Linux window's) and a Windows .ico holding them all.
  make_icon.py RSVG_CONVERT SVG OUT_DIR SIZE...
writes OUT_DIR/quelvar-SIZE.png and OUT_DIR/quelvar.ico."""
import os
import struct
import subprocess
import sys
import zlib


def rgba_rows(png):
    """The rows of an 8-bit RGBA, non-interlaced PNG, as rsvg-convert writes them."""
    pos, chunks, header = 8, [], None
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos : pos + 8])
        body = png[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit("make_icon: expected an 8-bit RGBA PNG from rsvg-convert")
    raw, stride, rows, prior = zlib.decompress(b"".join(chunks)), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = prior[i], (prior[i - 4] if i >= 4 else 0)
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, rows


def dib(png):
    """A 32-bit BGRA DIB as icons hold it: bottom-up, height doubled, an empty AND mask."""
    width, height, rows = rgba_rows(png)
    pixels = b"".join(bytes(p for i in range(0, len(r), 4) for p in (r[i + 2], r[i + 1], r[i], r[i + 3])) for r in reversed(rows))
    mask = bytes(((width + 31) // 32) * 4 * height)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main():
    rsvg, svg, out = sys.argv[1:4]
    sizes = [int(s) for s in sys.argv[4:]]
    os.makedirs(out, exist_ok=True)
    images = []
    for size in sizes:
        png = subprocess.run([rsvg, "-w", str(size), "-h", str(size), "-f", "png", svg], check=True, stdout=subprocess.PIPE).stdout
        with open(os.path.join(out, "quelvar-%d.png" % size), "wb") as f:
            f.write(png)
        # Windows reads PNG images in an icon from Vista on; the smaller ones stay DIBs for every reader.
        images.append((size, png if size >= 256 else dib(png)))
    ico = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        edge = 0 if size >= 256 else size  # 0 stands for 256
        ico += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    ico += b"".join(data for _, data in images)
    with open(os.path.join(out, "quelvar.ico.part"), "wb") as f:
        f.write(ico)
    os.replace(os.path.join(out, "quelvar.ico.part"), os.path.join(out, "quelvar.ico"))


main()
