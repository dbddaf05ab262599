#!/usr/bin/python3
"""Writes tiny pictures whose headers claim 30000x30000 pixels while their data holds next to
nothing, the same bytes every time.

make_lying_files.py DIR
"""
import os
import struct
import sys
import zlib

SIDE = 30000


def gif():
    # A 1x1 frame on a 30000x30000 logical screen; two-colour global table.
    screen = struct.pack("<HHBBB", SIDE, SIDE, 0x80, 0, 0)
    colors = bytes([0, 0, 0, 255, 255, 255])
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0)
    pixels = bytes([2, 2, 0x44, 0x01, 0])  # code size 2: clear, index 0, end
    return b"GIF89a" + screen + colors + frame + pixels + b"\x3b"


def bmp():
    # 8-bit RLE, bottom-up as RLE must be; the data is a single "end of bitmap".
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256))
    data = b"\x00\x01"
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png():
    # 8-bit RGB, Adam7; the image data ends after the first row of the first pass.
    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 1)
    first_pass_row = 1 + (SIDE + 7) // 8 * 3
    data = zlib.compress(bytes(first_pass_row), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


def tiff():
    # 8-bit RGB stored bottom-up (orientation 4), one Deflate strip of 30000 rows that holds
    # three of them.
    strip = zlib.compress(b"\xff" * (SIDE * 3 * 3), 9)
    SHORT, LONG = 3, 4
    bits_at = 8
    entries = 11
    strip_at = bits_at + 6 + 2 + 12 * entries + 4
    tags = [
        (256, LONG, 1, SIDE),  # width
        (257, LONG, 1, SIDE),  # length
        (258, SHORT, 3, bits_at),  # bits per sample, 8 8 8 at bits_at
        (259, SHORT, 1, 8),  # Deflate
        (262, SHORT, 1, 2),  # RGB
        (273, LONG, 1, strip_at),
        (274, SHORT, 1, 4),  # bottom-left: rows stored bottom-up
        (277, SHORT, 1, 3),
        (278, LONG, 1, SIDE),  # one strip for the whole picture
        (279, LONG, 1, len(strip)),
        (284, SHORT, 1, 1),  # chunky
    ]
    assert len(tags) == entries
    ifd = struct.pack("<H", entries)
    for tag, kind, count, value in tags:
        packed = struct.pack("<H", value) + b"\0\0" if kind == SHORT and count == 1 else \
            struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + packed
    ifd += struct.pack("<I", 0)
    head = b"II*\0" + struct.pack("<I", bits_at + 6)
    return head + struct.pack("<HHH", 8, 8, 8) + ifd + strip


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in [("screen.gif", gif), ("rle8.bmp", bmp), ("interlaced.png", png),
                       ("bottom-up.tif", tiff)]:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(make())


if __name__ == "__main__":
    main()
