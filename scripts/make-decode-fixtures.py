#!/usr/bin/env python3
"""Writes the decoder test pictures into tests/fixtures/decode/.

Each picture <name> comes with <name>.ppm, the 24-bit raster it must decode to (transparency
already blended over white). A "# tolerance N" comment in the .ppm allows N per channel, for
lossy formats. Pictures in bad/ must fail to decode.

Most files are written here byte by byte, so that every variant is exactly the one named; the
few that need a real encoder (progressive JPEG, LZW and JPEG compressed TIFF) come from
ImageMagick's convert. Run it from anywhere: python3 scripts/make-decode-fixtures.py
"""

import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "decode")
BAD = os.path.join(ROOT, "bad")
LYING = os.path.join(ROOT, "lying")
MEMORY = os.path.join(ROOT, "memory")  # real pictures that take much memory to decode
CONVERT = "/usr/bin/convert"  # the real ImageMagick, not a wrapper earlier on PATH


# ---------------------------------------------------------------- pictures and expectations

def over_white(c, a):
    return (c * a + 255 * (255 - a) + 127) // 255


def composite(rgba):
    """RGBA rows -> RGB rows blended over white, as the decoder must."""
    return [[tuple(over_white(c, p[3]) for c in p[:3]) for p in row] for row in rgba]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_expected(name, rgb_rows, tolerance=0):
    h = len(rgb_rows)
    w = len(rgb_rows[0])
    head = b"P6\n"
    if tolerance:
        head += b"# tolerance %d\n" % tolerance
    head += b"%d %d\n255\n" % (w, h)
    body = bytes(c for row in rgb_rows for p in row for c in p)
    write(os.path.join(ROOT, name + ".ppm"), head + body)


def fixture(name, data, rgb_rows, tolerance=0):
    write(os.path.join(ROOT, name), data)
    write_expected(name, rgb_rows, tolerance)


def rgb_pattern(w, h):
    return [[((x * 40 + y * 3) % 256, (y * 60 + x * 7) % 256, (x * y * 13 + 50) % 256)
             for x in range(w)] for y in range(h)]


def grey_pattern(w, h, levels=256):
    return [[((x * 37 + y * 51) % 256) * (levels - 1) // 255 for x in range(w)] for y in range(h)]


# A fully transparent 5x3 picture with an opaque blue pixel, a half-transparent red one (which
# must come out pink) and a faint green one.
TRANSPARENT = [[(0, 0, 0, 0)] * 5 for _ in range(3)]
TRANSPARENT[0][0] = (0, 0, 255, 255)
TRANSPARENT[1][2] = (255, 0, 0, 128)
TRANSPARENT[2][4] = (0, 255, 0, 64)


def rgba_pattern(w, h):
    alphas = [0, 128, 255, 64, 200, 1, 254]
    return [[p + (alphas[(x + 3 * y) % len(alphas)],) for x, p in enumerate(row)]
            for y, row in enumerate(rgb_pattern(w, h))]


# A 16-entry palette of distinct colours.
PALETTE16 = [((i * 53) % 256, (i * 97 + 20) % 256, (255 - i * 16) % 256) for i in range(16)]
PALETTE200 = [((i * 7) % 256, (i * 13 + 90) % 256, (i * 31 + 5) % 256) for i in range(200)]


def index_pattern(w, h, count):
    return [[(x * 3 + y * 5) % count for x in range(w)] for y in range(h)]


def from_palette(indices, palette):
    return [[palette[i] for i in row] for row in indices]


# ---------------------------------------------------------------- PNG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_bits(values, depth):
    out = bytearray()
    acc = 0
    nbits = 0
    for v in values:
        acc = (acc << depth) | v
        nbits += depth
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def png(rows, color_type, depth, interlaced=False, plte=None, trns=None):
    """rows: per pixel a tuple of samples at the given depth (an index for palette)."""
    h = len(rows)
    w = len(rows[0])
    samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]

    def encode_rows(sub):
        raw = bytearray()
        for row in sub:
            flat = [s for p in row for s in (p if isinstance(p, tuple) else (p,))]
            if depth == 16:
                data = b"".join(struct.pack(">H", s) for s in flat)
            elif depth == 8:
                data = bytes(flat)
            else:
                data = pack_bits(flat, depth)
            raw += b"\x00" + data
        return bytes(raw)

    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            sub = [[rows[y][x] for x in range(x0, w, dx)] for y in range(y0, h, dy)]
            if sub and sub[0]:
                raw += encode_rows(sub)
    else:
        raw = encode_rows(rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color_type, 0, 0,
                                          1 if interlaced else 0))
    out += png_chunk(b"tEXt", b"Comment\x00decoder test picture")
    if plte is not None:
        out += png_chunk(b"PLTE", bytes(c for p in plte for c in p))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    out += png_chunk(b"IDAT", zlib.compress(raw, 9))
    out += png_chunk(b"IEND", b"")
    del samples
    return out


def make_png():
    w, h = 7, 5
    for depth in (1, 2, 4, 8, 16):
        levels = 1 << depth
        grey = grey_pattern(w, h, levels)
        rgb = [[(v * 255 // (levels - 1),) * 3 for v in row] for row in grey]
        fixture("png-grey-%d.png" % depth, png(grey, 0, depth), rgb)
    grey = grey_pattern(w, h)
    key = grey[1][1]
    fixture("png-grey-8-trns.png", png(grey, 0, 8, trns=struct.pack(">H", key)),
            [[(255,) * 3 if v == key else (v,) * 3 for v in row] for row in grey])
    fixture("png-grey-1-interlaced.png",
            png([[v & 1 for v in row] for row in grey_pattern(9, 9)], 0, 1, interlaced=True),
            [[(255 * (v & 1),) * 3 for v in row] for row in grey_pattern(9, 9)])

    ga = [[(v, (v * 3 + 40) % 256) for v in row] for row in grey]
    fixture("png-grey-alpha-8.png", png(ga, 4, 8),
            [[(over_white(v, a),) * 3 for v, a in row] for row in ga])
    fixture("png-grey-alpha-16.png",
            png([[(v * 257, a * 257) for v, a in row] for row in ga], 4, 16),
            [[(over_white(v, a),) * 3 for v, a in row] for row in ga])

    rgb = rgb_pattern(w, h)
    fixture("png-rgb-8.png", png(rgb, 2, 8), rgb)
    fixture("png-rgb-16.png", png([[tuple(c * 257 for c in p) for p in row] for row in rgb], 2, 16),
            rgb)
    key = rgb[2][3]
    fixture("png-rgb-8-trns.png", png(rgb, 2, 8, trns=struct.pack(">HHH", *key)),
            [[(255, 255, 255) if p == key else p for p in row] for row in rgb])
    rgb9 = rgb_pattern(9, 9)
    fixture("png-rgb-8-interlaced.png", png(rgb9, 2, 8, interlaced=True), rgb9)

    fixture("png-rgba-8.png", png(TRANSPARENT, 6, 8), composite(TRANSPARENT))
    rgba = rgba_pattern(w, h)
    fixture("png-rgba-16.png", png([[tuple(c * 257 for c in p) for p in row] for row in rgba],
                                   6, 16), composite(rgba))
    rgba9 = rgba_pattern(9, 9)
    fixture("png-rgba-8-interlaced.png", png(rgba9, 6, 8, interlaced=True), composite(rgba9))
    fixture("picture.PNG", png(TRANSPARENT, 6, 8), composite(TRANSPARENT))

    for depth in (1, 2, 4, 8):
        count = min(1 << depth, 16)
        idx = index_pattern(w, h, count)
        fixture("png-palette-%d.png" % depth, png(idx, 3, depth, plte=PALETTE16[:count]),
                from_palette(idx, PALETTE16))
    idx = index_pattern(w, h, 16)
    alphas = [0, 128, 255, 60]  # entries past tRNS are opaque
    expected = [[tuple(over_white(c, alphas[i] if i < 4 else 255) for c in PALETTE16[i])
                 for i in row] for row in idx]
    fixture("png-palette-trns.png", png(idx, 3, 4, plte=PALETTE16, trns=bytes(alphas)), expected)
    idx9 = index_pattern(9, 9, 16)
    fixture("png-palette-4-interlaced.png", png(idx9, 3, 4, interlaced=True, plte=PALETTE16),
            from_palette(idx9, PALETTE16))

    # Bad ones.
    good = png(rgb, 2, 8)
    # A text under a picture's name is read by the reader its name gives.
    write(os.path.join(BAD, "text-named.jpg"), b"Holiday photos: see the attached pictures.\n")
    write(os.path.join(BAD, "png-empty.png"), b"")
    write(os.path.join(BAD, "png-zero-width.png"), png_with_size(good, 0, 5))
    write(os.path.join(BAD, "png-huge.png"), png_with_size(good, 100000, 100000))
    write(os.path.join(BAD, "png-enormous.png"), png_with_size(good, 2000000, 2000000))
    # A data stream whose check sum is wrong, and one cut in the middle of its only IDAT.
    idat = good.index(b"IDAT")
    damaged = bytearray(good)
    damaged[idat + 10] ^= 0x55
    write(os.path.join(BAD, "png-bad-crc.png"), bytes(damaged))
    write(os.path.join(BAD, "png-cut-idat.png"), good[:idat + 20])


def png_with_size(data, w, h):
    ihdr = bytearray(data[16:29])
    ihdr[0:8] = struct.pack(">II", w, h)
    return data[:8] + png_chunk(b"IHDR", bytes(ihdr)) + data[33:]


# ---------------------------------------------------------------- BMP

def bmp_file(header, palette=b"", masks=b"", pixels=b"", offset=None):
    pos = 14 + len(header) + len(masks) + len(palette)
    if offset is None:
        offset = pos
    body = header + masks + palette
    body += b"\x00" * (offset - pos)
    return b"BM" + struct.pack("<IHHI", 14 + len(body) + len(pixels), 0, 0, offset) + body + pixels


def info_header(w, h, bits, compression=0, colors=0, size=40, masks=(0, 0, 0, 0), image_size=0):
    head = struct.pack("<IiiHHIIiiII", size, w, h, 1, bits, compression, image_size, 2835, 2835,
                       colors, 0)
    if size >= 52:
        head += struct.pack("<III", *masks[:3])
    if size >= 56:
        head += struct.pack("<I", masks[3])
    if size >= 108:
        head += b"BGRs" + b"\x00" * 36 + b"\x00" * 12  # sRGB, endpoints, gamma
    if size >= 124:
        head += struct.pack("<IIII", 4, 0, 0, 0)  # intent, no profile
    assert len(head) == size, size
    return head


def bmp_rows(rows, bits, encode, top_down=False):
    """Rows padded to 4 bytes, bottom-up unless top_down."""
    out = b""
    order = rows if top_down else list(reversed(rows))
    for row in order:
        data = encode(row)
        out += data + b"\x00" * (-len(data) % 4)
    return out


def palette_bytes(palette, entry=4):
    return b"".join(bytes((b, g, r)) + (b"\x00" if entry == 4 else b"") for r, g, b in palette)


def make_bmp():
    w, h = 7, 5
    for bits in (1, 4, 8):
        count = {1: 2, 4: 16, 8: 200}[bits]
        pal = PALETTE200 if bits == 8 else PALETTE16[:count]
        idx = index_pattern(w, h, count)
        data = bmp_file(info_header(w, h, bits, colors=count), palette_bytes(pal),
                        pixels=bmp_rows(idx, bits, lambda r: pack_bits(r, bits)))
        fixture("bmp-%d.bmp" % bits, data, from_palette(idx, pal))
    idx = index_pattern(w, h, 200)
    fixture("bmp-8-topdown.bmp",
            bmp_file(info_header(w, -h, 8, colors=200), palette_bytes(PALETTE200),
                     pixels=bmp_rows(idx, 8, bytes, top_down=True)),
            from_palette(idx, PALETTE200))
    # Core (OS/2) header: three-byte palette entries, 16-bit sizes.
    idx = index_pattern(w, h, 16)
    core = struct.pack("<IHHHH", 12, w, h, 1, 4)
    fixture("bmp-core-4.bmp",
            bmp_file(core, palette_bytes(PALETTE16, 3),
                     pixels=bmp_rows(idx, 4, lambda r: pack_bits(r, 4))),
            from_palette(idx, PALETTE16))

    rgb = rgb_pattern(w, h)
    bgr = lambda row: b"".join(bytes((b, g, r)) for r, g, b in row)
    fixture("bmp-24.bmp", bmp_file(info_header(w, h, 24), pixels=bmp_rows(rgb, 24, bgr)), rgb)
    fixture("bmp-24-topdown.bmp",
            bmp_file(info_header(w, -h, 24), pixels=bmp_rows(rgb, 24, bgr, top_down=True)), rgb)
    core = struct.pack("<IHHHH", 12, w, h, 1, 24)
    fixture("bmp-core-24.bmp", bmp_file(core, pixels=bmp_rows(rgb, 24, bgr)), rgb)
    fixture("bmp-v5-24.bmp", bmp_file(info_header(w, h, 24, size=124), pixels=bmp_rows(rgb, 24, bgr)),
            rgb)

    def scale(v, maxv):
        return (v * 255 + maxv // 2) // maxv

    # 16 bits: 5-5-5 by default, 5-6-5 through masks.
    q555 = [[(r >> 3, g >> 3, b >> 3) for r, g, b in row] for row in rgb]
    enc555 = lambda row: b"".join(struct.pack("<H", r << 10 | g << 5 | b) for r, g, b in row)
    fixture("bmp-16-555.bmp", bmp_file(info_header(w, h, 16), pixels=bmp_rows(q555, 16, enc555)),
            [[tuple(scale(c, 31) for c in p) for p in row] for row in q555])
    q565 = [[(r >> 3, g >> 2, b >> 3) for r, g, b in row] for row in rgb]
    enc565 = lambda row: b"".join(struct.pack("<H", r << 11 | g << 5 | b) for r, g, b in row)
    fixture("bmp-16-565.bmp",
            bmp_file(info_header(w, h, 16, compression=3),
                     masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F),
                     pixels=bmp_rows(q565, 16, enc565)),
            [[(scale(r, 31), scale(g, 63), scale(b, 31)) for r, g, b in row] for row in q565])

    # 32 bits without alpha: the fourth byte is padding (here deliberately not zero).
    bgrx = lambda row: b"".join(bytes((b, g, r, 0x5A)) for r, g, b in row)
    fixture("bmp-32.bmp", bmp_file(info_header(w, h, 32), pixels=bmp_rows(rgb, 32, bgrx)), rgb)
    xrgb = lambda row: b"".join(struct.pack("<I", r << 24 | g << 16 | b << 8 | 0x33)
                                for r, g, b in row)
    fixture("bmp-32-bitfields.bmp",
            bmp_file(info_header(w, h, 32, compression=3),
                     masks=struct.pack("<III", 0xFF000000, 0xFF0000, 0xFF00),
                     pixels=bmp_rows(rgb, 32, xrgb)), rgb)

    # 32 bits with alpha: V5 bitfields with an alpha mask, a V4 BI_RGB with one, and
    # BI_ALPHABITFIELDS; an alpha channel that is zero throughout is ignored.
    rgba = rgba_pattern(w, h)
    bgra = lambda row: b"".join(bytes((b, g, r, a)) for r, g, b, a in row)
    argb_masks = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    fixture("bmp-32-v5-alpha.bmp",
            bmp_file(info_header(w, h, 32, compression=3, size=124, masks=argb_masks),
                     pixels=bmp_rows(rgba, 32, bgra)), composite(rgba))
    fixture("bmp-32-v4-rgb-alpha.bmp",
            bmp_file(info_header(w, h, 32, compression=0, size=108, masks=argb_masks),
                     pixels=bmp_rows(rgba, 32, bgra)), composite(rgba))
    fixture("bmp-32-alphabitfields.bmp",
            bmp_file(info_header(w, h, 32, compression=6),
                     masks=struct.pack("<IIII", *argb_masks),
                     pixels=bmp_rows(rgba, 32, bgra)), composite(rgba))
    zero = [[p[:3] + (0,) for p in row] for row in rgba]
    fixture("bmp-32-v5-zero-alpha.bmp",
            bmp_file(info_header(w, h, 32, compression=3, size=124, masks=argb_masks),
                     pixels=bmp_rows(zero, 32, bgra)), rgb)
    q4444 = [[tuple(c >> 4 for c in p) for p in row] for row in rgba]
    enc4444 = lambda row: b"".join(struct.pack("<H", a << 12 | r << 8 | g << 4 | b)
                                   for r, g, b, a in row)
    fixture("bmp-16-v5-argb4444.bmp",
            bmp_file(info_header(w, h, 16, compression=3, size=124,
                                 masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
                     pixels=bmp_rows(q4444, 16, enc4444)),
            [[tuple(over_white(scale(c, 15), scale(a, 15)) for c in (r, g, b))
              for r, g, b, a in row] for row in q4444])

    # RLE8: a run, a literal run, a delta that skips pixels (left white), an early end of line
    # and an end of bitmap before the top row (which stays white).
    W, H = 8, 4
    white = (255, 255, 255)
    exp = [[white] * W for _ in range(H)]  # exp[y] is row y from the top

    def put(x, y_from_bottom, i):
        exp[H - 1 - y_from_bottom][x] = PALETTE16[i]

    rle = b""
    rle += bytes((3, 1))  # three of colour 1
    for x in range(3):
        put(x, 0, 1)
    rle += bytes((0, 3, 2, 3, 4, 0))  # literal 2,3,4 padded to a word
    for x, i in zip(range(3, 6), (2, 3, 4)):
        put(x, 0, i)
    rle += bytes((2, 5))  # two of colour 5
    put(6, 0, 5)
    put(7, 0, 5)
    rle += bytes((0, 0))  # end of line
    rle += bytes((0, 2, 2, 1))  # move right 2, up 1: row 1 starts empty, now at row 2
    rle += bytes((4, 6))
    for x in range(2, 6):
        put(x, 2, 6)
    rle += bytes((0, 1))  # end of bitmap; row 3 stays white
    fixture("bmp-rle8.bmp",
            bmp_file(info_header(W, H, 8, compression=1, colors=16, image_size=len(rle)),
                     palette_bytes(PALETTE16), pixels=rle), exp)

    exp = [[white] * W for _ in range(H)]
    rle = b""
    rle += bytes((5, 0x12))  # 1,2,1,2,1
    for x, i in zip(range(5), (1, 2, 1, 2, 1)):
        put(x, 0, i)
    rle += bytes((0, 3, 0x34, 0x50))  # literal 3,4,5: two bytes, already a whole word
    for x, i in zip(range(5, 8), (3, 4, 5)):
        put(x, 0, i)
    rle += bytes((0, 0))
    rle += bytes((8, 0x7E))
    for x in range(8):
        put(x, 1, 7 if x % 2 == 0 else 14)
    rle += bytes((0, 0, 0, 5, 0x9A, 0xBC, 0xD0, 0x00))  # EOL, then literal 9,A,B,C,D + pad
    for x, i in zip(range(5), (9, 10, 11, 12, 13)):
        put(x, 2, i)
    rle += bytes((0, 0, 8, 0xFF, 0, 1))
    for x in range(8):
        put(x, 3, 15)
    fixture("bmp-rle4.bmp",
            bmp_file(info_header(W, H, 4, compression=2, colors=16, image_size=len(rle)),
                     palette_bytes(PALETTE16), pixels=rle), exp)

    good = bmp_file(info_header(w, h, 24), pixels=bmp_rows(rgb, 24, bgr))
    write(os.path.join(BAD, "bmp-empty.bmp"), b"")
    write(os.path.join(BAD, "bmp-zero-height.bmp"),
          bmp_file(info_header(w, 0, 24), pixels=b""))
    write(os.path.join(BAD, "bmp-huge.bmp"),
          bmp_file(info_header(100000, 100000, 24), pixels=bmp_rows(rgb, 24, bgr)))
    write(os.path.join(BAD, "bmp-enormous.bmp"),
          bmp_file(info_header(2000000000, -2000000000, 32), pixels=b""))
    write(os.path.join(BAD, "bmp-cut-rows.bmp"), good[:-10])
    write(os.path.join(BAD, "bmp-bad-header-size.bmp"), good[:14] + b"\x29" + good[15:])
    write(os.path.join(BAD, "bmp-bad-depth.bmp"),
          bmp_file(info_header(w, h, 7), pixels=bmp_rows(rgb, 24, bgr)))
    write(os.path.join(BAD, "bmp-rle-topdown.bmp"),
          bmp_file(info_header(W, -H, 8, compression=1, colors=16), palette_bytes(PALETTE16),
                   pixels=bytes((0, 1))))
    write(os.path.join(BAD, "bmp-rle-cut.bmp"),
          bmp_file(info_header(W, H, 8, compression=1, colors=16), palette_bytes(PALETTE16),
                   pixels=bytes((3, 1, 0, 0, 4))))
    write(os.path.join(BAD, "bmp-offset-in-header.bmp"), good[:10] + struct.pack("<I", 20) + good[14:])
    write(os.path.join(BAD, "bmp-not-bmp.bmp"), b"XX" + good[2:])


# ---------------------------------------------------------------- GIF

def lzw(indices, min_size):
    clear = 1 << min_size
    end = clear + 1
    size = min_size + 1
    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    out = []  # (code, bits)
    out.append((clear, size))
    cur = ()
    for i in indices:
        seq = cur + (i,)
        if seq in table:
            cur = seq
            continue
        out.append((table[cur], size))
        if nxt < 4096:
            table[seq] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            out.append((clear, size))
            table = {(k,): k for k in range(clear)}
            nxt = end + 1
            size = min_size + 1
        cur = (i,)
    if cur:
        out.append((table[cur], size))
    out.append((end, size))
    data = bytearray()
    acc = 0
    nbits = 0
    for code, bits in out:
        acc |= code << nbits
        nbits += bits
        while nbits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        data.append(acc & 0xFF)
    blocks = b""
    for k in range(0, len(data), 255):
        part = bytes(data[k:k + 255])
        blocks += bytes((len(part),)) + part
    return bytes((min_size,)) + blocks + b"\x00"


def color_table(palette, bits):
    entries = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
    return b"".join(bytes(p) for p in entries)


def gif_image(indices, left, top, table=None, table_bits=4, interlaced=False, transparent=None):
    h = len(indices)
    w = len(indices[0])
    out = b""
    if transparent is not None:
        out += b"\x21\xf9\x04" + bytes((1,)) + struct.pack("<H", 10) + bytes((transparent, 0))
    flags = 0
    if table is not None:
        flags |= 0x80 | (table_bits - 1)
    if interlaced:
        flags |= 0x40
    out += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, flags)
    if table is not None:
        out += color_table(table, table_bits)
    order = list(range(h))
    if interlaced:
        order = (list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) +
                 list(range(1, h, 2)))
    flat = [i for y in order for i in indices[y]]
    return out + lzw(flat, max(2, table_bits))


def gif(screen_w, screen_h, images, global_table=None, table_bits=4, version=b"89a", extra=b""):
    flags = 0
    if global_table is not None:
        flags = 0x80 | ((table_bits - 1) << 4) | (table_bits - 1)
    out = b"GIF" + version + struct.pack("<HHBBB", screen_w, screen_h, flags, 0, 0)
    if global_table is not None:
        out += color_table(global_table, table_bits)
    out += extra
    return out + b"".join(images) + b"\x3b"


def make_gif():
    w, h = 7, 5
    idx = index_pattern(w, h, 16)
    fixture("gif-global.gif", gif(w, h, [gif_image(idx, 0, 0)], PALETTE16),
            from_palette(idx, PALETTE16))
    fixture("gif-87a.gif", gif(w, h, [gif_image(idx, 0, 0)], PALETTE16, version=b"87a"),
            from_palette(idx, PALETTE16))
    other = PALETTE16[::-1]
    fixture("gif-local.gif", gif(w, h, [gif_image(idx, 0, 0, table=other)]),
            from_palette(idx, other))
    fixture("gif-local-over-global.gif",
            gif(w, h, [gif_image(idx, 0, 0, table=other)], PALETTE16), from_palette(idx, other))
    white = (255, 255, 255)
    fixture("gif-transparent.gif", gif(w, h, [gif_image(idx, 0, 0, transparent=5)], PALETTE16),
            [[white if i == 5 else PALETTE16[i] for i in row] for row in idx])
    tall = index_pattern(6, 11, 16)
    fixture("gif-interlaced.gif", gif(6, 11, [gif_image(tall, 0, 0, interlaced=True)], PALETTE16),
            from_palette(tall, PALETTE16))
    # An application extension and a comment before the image are skipped.
    netscape = b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    comment = b"\x21\xfe\x05hello\x00"
    # The first frame sits at (2, 1) on an 8x6 screen; the second covers everything and must
    # not show.
    small = index_pattern(4, 3, 16)
    second = [[9] * 8 for _ in range(6)]
    exp = [[white] * 8 for _ in range(6)]
    for y in range(3):
        for x in range(4):
            exp[1 + y][2 + x] = PALETTE16[small[y][x]]
    fixture("gif-animated.gif",
            gif(8, 6, [gif_image(small, 2, 1, transparent=15), gif_image(second, 0, 0)],
                PALETTE16, extra=netscape + comment), exp)
    # An image that reaches past the screen is cut at its edge.
    big = index_pattern(5, 4, 16)
    exp = [[white] * 6 for _ in range(4)]
    for y in range(4):
        for x in range(5):
            if 3 + x < 6 and 2 + y < 4:
                exp[2 + y][3 + x] = PALETTE16[big[y][x]]
    fixture("gif-clipped.gif", gif(6, 4, [gif_image(big, 3, 2)], PALETTE16), exp)

    good = gif(w, h, [gif_image(idx, 0, 0)], PALETTE16)
    write(os.path.join(BAD, "gif-empty.gif"), b"")
    write(os.path.join(BAD, "gif-zero-screen.gif"), gif(0, 0, [gif_image(idx, 0, 0)], PALETTE16))
    write(os.path.join(BAD, "gif-huge.gif"), gif(65535, 65535, [gif_image(idx, 0, 0)], PALETTE16))
    write(os.path.join(BAD, "gif-no-image.gif"), gif(w, h, [], PALETTE16))
    write(os.path.join(BAD, "gif-no-color-table.gif"), gif(w, h, [gif_image(idx, 0, 0)]))
    write(os.path.join(BAD, "gif-cut-lines.gif"), good[:-12])
    # The LZW data ends (end code) after a few pixels.
    short = gif_image([[1, 2, 3]], 0, 0)
    write(os.path.join(BAD, "gif-short-data.gif"),
          gif(w, h, [short[:5] + struct.pack("<HH", w, h) + short[9:]], PALETTE16))


# ---------------------------------------------------------------- WebP, HEIF, AVIF, JPEG XL

def smooth_pattern(w, h):
    """Gentle gradients, which a lossy coder keeps within a few levels."""
    return [[(40 + x * 160 // (w - 1), 60 + y * 120 // (h - 1),
              200 - (x + y) * 100 // (w + h - 2)) for x in range(w)] for y in range(h)]


def read_ppm(path):
    """The pixels of a binary PPM as ImageMagick writes it: rows of RGB tuples."""
    data = open(path, "rb").read()
    fields = data.split(maxsplit=4)
    w, h = int(fields[1]), int(fields[2])
    body = fields[4][:w * h * 3]
    return [[tuple(body[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def made_by(tmp, name, tool, source_png, expected, reference=None):
    """Writes <name> with the command `tool`, whose {in} is the PNG `source_png` and {out} the
    fixture. A lossy one is allowed what its reference decoder `reference` (which writes {out}
    as PNG) differs from `expected` by, and two levels more."""
    def run(command, source, out):
        subprocess.run([a.replace("{in}", source).replace("{out}", out) for a in command],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    source = os.path.join(tmp, name + ".png")
    write(source, source_png)
    out = os.path.join(ROOT, name)
    run(tool, source, out)
    tolerance = 0
    if reference:
        decoded = os.path.join(tmp, name + ".decoded.png")
        run(reference, out, decoded)
        ppm = os.path.join(tmp, name + ".ppm")
        subprocess.run([CONVERT, decoded, "-background", "white", "-flatten", "-depth", "8",
                        "ppm:" + ppm], check=True)
        got = read_ppm(ppm)
        tolerance = 2 + max(abs(a - b) for gr, er in zip(got, expected)
                            for gp, ep in zip(gr, er) for a, b in zip(gp, ep))
    write_expected(name, expected, tolerance)


def make_modern(tmp):
    rgba = rgba_pattern(7, 5)
    smooth = smooth_pattern(16, 16)
    smooth_alpha = [[p + ((x * 255 // 15 + y * 5) % 256,) for x, p in enumerate(row)]
                    for y, row in enumerate(smooth)]
    made_by(tmp, "webp-lossless-alpha.webp", ["cwebp", "-quiet", "-lossless", "-exact", "{in}",
                                              "-o", "{out}"], png(rgba, 6, 8), composite(rgba))
    made_by(tmp, "webp-lossy.webp", ["cwebp", "-quiet", "-q", "95", "{in}", "-o", "{out}"],
            png(smooth, 2, 8), smooth, ["dwebp", "-quiet", "{in}", "-o", "{out}"])
    # Two frames: the first is the picture.
    second = os.path.join(tmp, "second.png")
    write(second, png([[(9, 9, 9)] * 7 for _ in range(5)], 2, 8))
    made_by(tmp, "webp-animated.webp", ["img2webp", "-lossless", "{in}", second, "-o", "{out}"],
            png(rgba, 6, 8), composite(rgba))
    made_by(tmp, "heic-lossy.heic", ["heif-enc", "-q", "95", "{in}", "-o", "{out}"],
            png(smooth, 2, 8), smooth, ["heif-convert", "{in}", "{out}"])
    made_by(tmp, "avif-alpha.avif", ["avifenc", "-s", "8", "--min", "0", "--max", "10", "{in}",
                                     "{out}"], png(smooth_alpha, 6, 8), composite(smooth_alpha),
            ["avifdec", "{in}", "{out}"])
    made_by(tmp, "jxl-lossless-alpha.jxl", ["cjxl", "-d", "0", "{in}", "{out}"], png(rgba, 6, 8),
            composite(rgba))
    grey = grey_pattern(7, 5)
    made_by(tmp, "jxl-grey-16.jxl", ["cjxl", "-d", "0", "{in}", "{out}"],
            png([[v * 256 + x * 13 for x, v in enumerate(row)] for row in grey], 0, 16),
            [[(to8(v * 256 + x * 13),) * 3 for x, v in enumerate(row)] for row in grey])
    # An animated GIF made into a JPEG XL animation: its first frame is the picture. Each frame
    # shows for a tenth of a second (frames of no duration would make one picture together).
    idx = index_pattern(7, 5, 16)
    shown = b"\x21\xf9\x04\x00\x0a\x00\x00\x00"
    frames = os.path.join(tmp, "frames.gif")
    write(frames, gif(7, 5, [shown + gif_image(idx, 0, 0), shown + gif_image([[9] * 7] * 5, 0, 0)],
                      PALETTE16, extra=b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"))
    subprocess.run(["cjxl", "-d", "0", frames, os.path.join(ROOT, "jxl-animated.jxl")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    write_expected("jxl-animated.jxl", from_palette(idx, PALETTE16))


# ---------------------------------------------------------------- TIFF

def tiff(pages, big_endian=False):
    """pages: list of dicts with width, height, tags {tag: (type, values)}, and either strips or
    tiles (lists of bytes). Offsets are filled in here."""
    e = ">" if big_endian else "<"
    out = bytearray((b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 0))
    type_size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    type_fmt = {1: "B", 2: "B", 3: "H", 4: "I"}
    prev_link = 4
    for page in pages:
        chunks = page["chunks"]
        offsets = []
        for c in chunks:
            if len(out) % 2:
                out += b"\x00"
            offsets.append(len(out))
            out += c
        tags = dict(page["tags"])
        off_tag, count_tag = (324, 325) if page.get("tiled") else (273, 279)
        tags[off_tag] = (4, offsets)
        tags[count_tag] = (4, page.get("counts") or [len(c) for c in chunks])
        if len(out) % 2:
            out += b"\x00"
        ifd = len(out)
        struct.pack_into(e + "I", out, prev_link, ifd)
        entries = sorted(tags.items())
        extra_pos = ifd + 2 + 12 * len(entries) + 4
        body = bytearray(struct.pack(e + "H", len(entries)))
        extra = bytearray()
        for tag, (typ, values) in entries:
            if typ == 5:
                data = b"".join(struct.pack(e + "II", *v) for v in values)
            else:
                data = b"".join(struct.pack(e + type_fmt[typ], v) for v in values)
            entry = struct.pack(e + "HHI", tag, typ, len(values))
            if len(data) <= 4:
                entry += data + b"\x00" * (4 - len(data))
            else:
                entry += struct.pack(e + "I", extra_pos + len(extra))
                extra += data
                if len(extra) % 2:
                    extra += b"\x00"
            body += entry
        prev_link = ifd + len(body)
        body += struct.pack(e + "I", 0)
        out += body + extra
    return bytes(out)


def tiff_page(w, h, samples_rows, bits, photometric, spp, rows_per_strip=None, tile=None,
              compression=1, extra_samples=None, colormap=None, planar=1, orientation=None,
              ycbcr=None, sample_format=None):
    """samples_rows: rows of per-pixel tuples of samples (or raw bytes via ycbcr); with
    sample_format 3 the samples are floats."""
    tags = {
        256: (4, [w]), 257: (4, [h]), 258: (3, [bits] * spp), 259: (3, [compression]),
        262: (3, [photometric]), 277: (3, [spp]), 284: (3, [planar]),
    }
    if extra_samples is not None:
        tags[338] = (3, extra_samples if isinstance(extra_samples, list) else [extra_samples])
    if sample_format is not None:
        tags[339] = (3, [sample_format] * spp)
    if colormap is not None:
        tags[320] = (3, colormap)
    if orientation is not None:
        tags[274] = (3, [orientation])
    if ycbcr is not None:
        tags[530] = (3, list(ycbcr["subsampling"]))

    def pack(rows, plane=None):
        data = b""
        for row in rows:
            vals = [s for p in row for s in p] if plane is None else [p[plane] for p in row]
            if sample_format == 3:
                fmt = {16: "<e", 32: "<f", 64: "<d"}[bits]
                data += b"".join(struct.pack(fmt, v) for v in vals)
            elif bits == 32:
                data += b"".join(struct.pack("<I", v) for v in vals)
            elif bits == 16:
                data += b"".join(struct.pack("<H", v) for v in vals)
            elif bits == 8:
                data += bytes(vals)
            else:
                data += pack_bits(vals, bits)
        return data

    def compress(data):
        if compression == 8:
            return zlib.compress(data)
        if compression == 32773:
            return packbits(data)
        return data

    chunks = []
    tiled = tile is not None
    if ycbcr is not None:
        rps = rows_per_strip or h
        tags[278] = (4, [rps])
        chunks = [compress(c) for c in ycbcr["strips"]]
    elif tiled:
        tw, th = tile
        tags[322] = (4, [tw])
        tags[323] = (4, [th])
        planes = [None] if planar == 1 else list(range(spp))
        for plane in planes:
            for ty in range(0, h, th):
                for tx in range(0, w, tw):
                    rows = []
                    for y in range(ty, ty + th):
                        src = samples_rows[y] if y < h else [samples_rows[0][0]] * w
                        row = [src[x] if x < w else src[0] for x in range(tx, tx + tw)]
                        rows.append(row)
                    chunks.append(compress(pack(rows, plane)))
    else:
        rps = rows_per_strip or h
        tags[278] = (4, [rps])
        planes = [None] if planar == 1 else list(range(spp))
        for plane in planes:
            for y in range(0, h, rps):
                chunks.append(compress(pack(samples_rows[y:y + rps], plane)))
    return {"tags": tags, "chunks": chunks, "tiled": tiled}


def packbits(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run >= 2:
            out += bytes((257 - run,)) + data[i:i + 1]
            i += run
            continue
        j = i
        while j < len(data) and j - i < 128 and not (j + 1 < len(data) and data[j + 1] == data[j]):
            j += 1
        j = max(j, i + 1)
        out += bytes((j - i - 1,)) + data[i:j]
        i = j
    return bytes(out)


def make_tiff():
    w, h = 7, 5
    rgb = rgb_pattern(w, h)
    fixture("tiff-rgb-strips.tif", tiff([tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)]), rgb)
    fixture("tiff-rgb-big-endian.tiff",
            tiff([tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)], big_endian=True), rgb)
    rgb20 = rgb_pattern(20, 18)
    fixture("tiff-rgb-tiles.tif", tiff([tiff_page(20, 18, rgb20, 8, 2, 3, tile=(16, 16))]), rgb20)
    fixture("tiff-rgb-planar.tif",
            tiff([tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=3, planar=2)]), rgb)
    fixture("tiff-rgb-deflate.tif",
            tiff([tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2, compression=8)]), rgb)
    fixture("tiff-rgb-packbits.tif",
            tiff([tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2, compression=32773)]), rgb)
    fixture("tiff-rgb-16.tif",
            tiff([tiff_page(w, h, [[tuple(c * 257 for c in p) for p in row] for row in rgb], 16, 2,
                            3)]), rgb)
    # Stored bottom-up (orientation 4): the file's first row is the picture's last.
    fixture("tiff-rgb-bottom-up.tif",
            tiff([tiff_page(w, h, rgb[::-1], 8, 2, 3, rows_per_strip=2, orientation=4)]), rgb)
    fixture("tiff-rgb-bottom-up-tiles.tif",
            tiff([tiff_page(20, 18, rgb20[::-1], 8, 2, 3, tile=(16, 16), orientation=4)]), rgb20)
    fixture("tiff-rgb-bottom-up-planar.tif",
            tiff([tiff_page(w, h, rgb[::-1], 8, 2, 3, rows_per_strip=2, planar=2,
                            orientation=4)]), rgb)

    grey = grey_pattern(w, h)
    fixture("tiff-grey-8.tif", tiff([tiff_page(w, h, [[(v,) for v in r] for r in grey], 8, 1, 1)]),
            [[(v,) * 3 for v in r] for r in grey])
    fixture("tiff-grey-16.tif",
            tiff([tiff_page(w, h, [[(v * 257,) for v in r] for r in grey], 16, 1, 1)]),
            [[(v,) * 3 for v in r] for r in grey])
    g1 = [[v & 1 for v in r] for r in grey]
    # Min-is-white: a set bit is black.
    fixture("tiff-bilevel-miniswhite.tif",
            tiff([tiff_page(w, h, [[(v,) for v in r] for r in g1], 1, 0, 1)]),
            [[(0 if v else 255,) * 3 for v in r] for r in g1])

    idx = index_pattern(w, h, 16)
    for bits in (4, 8):
        n = 1 << bits
        pal = (PALETTE16 + [(0, 0, 0)] * n)[:n]
        cmap = ([p[0] * 257 for p in pal] + [p[1] * 257 for p in pal] + [p[2] * 257 for p in pal])
        fixture("tiff-palette-%d.tif" % bits,
                tiff([tiff_page(w, h, [[(i,) for i in r] for r in idx], bits, 3, 1,
                                colormap=cmap)]), from_palette(idx, PALETTE16))

    cmyk = [[((x * 50) % 256, (y * 60) % 256, (x * y * 9) % 256, (x + y) * 20 % 256)
             for x in range(w)] for y in range(h)]
    fixture("tiff-cmyk.tif", tiff([tiff_page(w, h, cmyk, 8, 5, 4)]),
            [[tuple((255 - c) * (255 - p[3]) // 255 for c in p[:3]) for p in r] for r in cmyk], 1)

    # YCbCr, chroma halved both ways: each 2x2 block of the picture shares one colour, so the
    # subsampling loses nothing.
    W, H = 6, 4
    block_colors = [[(200, 30, 40), (20, 180, 90), (60, 60, 220)],
                    [(250, 250, 10), (128, 128, 128), (10, 10, 10)]]
    strip = b""
    exp = [[None] * W for _ in range(H)]
    for by in range(H // 2):
        for bx in range(W // 2):
            r, g, b = block_colors[by][bx]
            y = round(0.299 * r + 0.587 * g + 0.114 * b)
            cb = round(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
            cr = round(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
            strip += bytes((y, y, y, y, max(0, min(255, cb)), max(0, min(255, cr))))
            for dy in range(2):
                for dx in range(2):
                    exp[by * 2 + dy][bx * 2 + dx] = (r, g, b)
    page = tiff_page(W, H, None, 8, 6, 3, ycbcr={"subsampling": (2, 2), "strips": [strip]})
    fixture("tiff-ycbcr.tif", tiff([page]), exp, 3)

    rgba = rgba_pattern(w, h)
    fixture("tiff-rgba-unassociated.tif", tiff([tiff_page(w, h, rgba, 8, 2, 4, extra_samples=2)]),
            [[tuple((c * p[3] + 127) // 255 + 255 - p[3] for c in p[:3]) for p in r]
             for r in rgba], 1)
    pre = [[tuple((c * p[3] + 127) // 255 for c in p[:3]) + (p[3],) for p in r] for r in rgba]
    fixture("tiff-rgba-associated.tif", tiff([tiff_page(w, h, pre, 8, 2, 4, extra_samples=1)]),
            [[tuple(c + 255 - p[3] for c in p[:3]) for p in r] for r in pre])
    ga = [[(v, (v * 3 + 40) % 256) for v in r] for r in grey]
    fixture("tiff-grey-alpha.tif", tiff([tiff_page(w, h, ga, 8, 1, 2, extra_samples=2)]),
            [[((v * a + 127) // 255 + 255 - a,) * 3 for v, a in r] for r in ga], 1)

    # Three pages of different sizes and colours: the first one is the picture.
    page2 = rgb_pattern(3, 3)
    page3 = [[(9, 9, 9)] * 4 for _ in range(2)]
    fixture("tiff-three-pages.tif",
            tiff([tiff_page(w, h, rgb, 8, 2, 3), tiff_page(3, 3, page2, 8, 2, 3),
                  tiff_page(4, 2, page3, 8, 2, 3)]), rgb)

    good = tiff([tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)])
    write(os.path.join(BAD, "tiff-empty.tif"), b"")
    write(os.path.join(BAD, "tiff-zero-width.tif"), tiff([tiff_page(0, h, [[]] * h, 8, 2, 3)]))
    huge = tiff_page(w, h, rgb, 8, 2, 3)
    huge["tags"][256] = (4, [100000])
    huge["tags"][257] = (4, [100000])
    write(os.path.join(BAD, "tiff-huge.tif"), tiff([huge]))
    enormous = tiff_page(w, h, rgb, 8, 2, 3)
    enormous["tags"][256] = (4, [2000000])
    enormous["tags"][257] = (4, [2000000])
    write(os.path.join(BAD, "tiff-enormous.tif"), tiff([enormous]))
    # Strip offsets past the end of the file.
    lost = tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)
    lost["chunks"][1] = b""
    data = bytearray(tiff([lost]))
    write(os.path.join(BAD, "tiff-missing-strip.tif"), bytes(data))
    cut_tiles = tiff([tiff_page(20, 18, rgb20, 8, 2, 3, tile=(16, 16), compression=8)])
    # Damage the second tile's deflate stream.
    first = cut_tiles.index(zlib.compress(b"", 9)[:1], 10)
    damaged = bytearray(cut_tiles)
    for k in range(first + 40, first + 60):
        damaged[k] ^= 0xA5
    write(os.path.join(BAD, "tiff-damaged-tile.tif"), bytes(damaged))
    write(os.path.join(BAD, "tiff-not-tiff.tif"), b"II\x2b\x00" + good[4:])
    del data


# Sample kinds read without libtiff's RGBA interface. Their expected pixels follow the decoder's
# arithmetic: samples as 16-bit values (floats clamped to 0..1), colours worked out at that
# precision and rounded to 8 bits once. tests/codecs/tiff_reading_test.cpp holds them against
# ImageMagick besides.

def to8(u):
    return (u + 128) // 257


def straight16(c, a):
    return (c * a + 65535 * (65535 - a) + 65535 * 257 // 2) // (65535 * 257)


def premultiplied16(c, a):
    return to8(min(c + 65535 - a, 65535))


def float_unit(v):
    if not v > 0:
        return 0
    return 65535 if v >= 1 else int(v * 65535 + 0.5)


def stored_float(v, bits):
    fmt = {16: "<e", 32: "<f", 64: "<d"}[bits]
    return struct.unpack(fmt, struct.pack(fmt, v))[0]


def cmyk16(inks, k, full=65535):
    """RGB of 16-bit inks; premultiplied inks are taken against their alpha (full)."""
    if full == 0:
        return (0, 0, 0)
    light = full - min(k, full)
    return tuple(((full - min(c, full)) * light + full // 2) // full for c in inks)


def deep(v, x, y):
    """An 8-bit value made 16-bit with low bits of its own, so that only a 16-bit reader gets
    the exact result."""
    return v * 256 + (x * 37 + y * 11) % 256


def make_tiff_kinds():
    w, h = 7, 5
    rgba = rgba_pattern(w, h)
    grey = grey_pattern(w, h)
    alphas = [[p[3] for p in row] for row in rgba]

    def page_of(samples, bits, photometric, spp, **kw):
        return tiff([tiff_page(w, h, samples, bits, photometric, spp, **kw)])

    def each(f):
        return [[f(x, y) for x in range(w)] for y in range(h)]

    # Grey with alpha: 8-bit premultiplied, 16-bit both ways.
    pre8 = each(lambda x, y: ((grey[y][x] * alphas[y][x] + 127) // 255, alphas[y][x]))
    fixture("tiff-grey-alpha-associated.tif", page_of(pre8, 8, 1, 2, extra_samples=1),
            each(lambda x, y: (premultiplied16(pre8[y][x][0] * 257, alphas[y][x] * 257),) * 3))
    g16 = each(lambda x, y: (deep(grey[y][x], x, y), alphas[y][x] * 257))
    fixture("tiff-grey-16-alpha.tif", page_of(g16, 16, 1, 2, extra_samples=2),
            each(lambda x, y: (straight16(*g16[y][x]),) * 3))
    pre16 = each(lambda x, y: ((g16[y][x][0] * g16[y][x][1] + 32767) // 65535, g16[y][x][1]))
    fixture("tiff-grey-16-alpha-associated.tif", page_of(pre16, 16, 1, 2, extra_samples=1),
            each(lambda x, y: (premultiplied16(*pre16[y][x]),) * 3))
    # Min-is-white: the sample is ink, the alpha is not turned round.
    fixture("tiff-grey-alpha-miniswhite.tif",
            page_of(each(lambda x, y: (grey[y][x], alphas[y][x])), 8, 0, 2, extra_samples=2),
            each(lambda x, y: (straight16((255 - grey[y][x]) * 257, alphas[y][x] * 257),) * 3))
    fixture("tiff-grey-2.tif", page_of(each(lambda x, y: ((x + y) % 4,)), 2, 1, 1),
            each(lambda x, y: (((x + y) % 4) * 85,) * 3))

    # RGB with alpha at 16 bits, both ways; then in tiles, stored bottom-up and right to left.
    c16 = each(lambda x, y: tuple(deep(c, x, y) for c in rgba[y][x][:3]) + (alphas[y][x] * 257,))
    fixture("tiff-rgba-16.tif", page_of(c16, 16, 2, 4, extra_samples=2),
            each(lambda x, y: tuple(straight16(c, c16[y][x][3]) for c in c16[y][x][:3])))
    p16 = each(lambda x, y: tuple((c * c16[y][x][3] + 32767) // 65535 for c in c16[y][x][:3]) +
               (c16[y][x][3],))
    fixture("tiff-rgba-16-associated.tif", page_of(p16, 16, 2, 4, extra_samples=1),
            each(lambda x, y: tuple(premultiplied16(c, p16[y][x][3]) for c in p16[y][x][:3])))
    t16 = [[tuple(deep(c, x, y) for c in p[:3]) + (p[3] * 257,) for x, p in enumerate(row)]
           for y, row in enumerate(rgba_pattern(20, 18))]
    stored = [row[::-1] for row in t16[::-1]]
    fixture("tiff-rgba-16-tiles-bottom-right.tif",
            tiff([tiff_page(20, 18, stored, 16, 2, 4, tile=(16, 16), extra_samples=2,
                            orientation=3)]),
            [[tuple(straight16(c, p[3]) for c in p[:3]) for p in row] for row in t16])
    rgb = rgb_pattern(w, h)
    fixture("tiff-rgb-top-right.tif",
            tiff([tiff_page(w, h, [row[::-1] for row in rgb], 8, 2, 3, rows_per_strip=2,
                            orientation=2)]), rgb)
    # An extra sample of unspecified meaning is no transparency.
    fixture("tiff-rgb-extra-unspecified.tif", page_of(rgba, 8, 2, 4, extra_samples=0),
            [[p[:3] for p in row] for row in rgba])
    big = each(lambda x, y: tuple(c * 16843009 + (x * 7919 + y * 104729) % 16843009
                                  for c in rgb[y][x]))
    fixture("tiff-rgb-32.tif", page_of(big, 32, 2, 3),
            each(lambda x, y: tuple(to8((v + 32768) // 65537) for v in big[y][x])))

    # Palette with alpha, both ways.
    pal = (PALETTE16 + [(0, 0, 0)] * 256)[:256]
    cmap = [p[0] * 257 for p in pal] + [p[1] * 257 for p in pal] + [p[2] * 257 for p in pal]
    idx = index_pattern(w, h, 16)
    indexed = each(lambda x, y: (idx[y][x], alphas[y][x]))
    fixture("tiff-palette-alpha.tif",
            page_of(indexed, 8, 3, 2, extra_samples=2, colormap=cmap),
            each(lambda x, y: tuple(straight16(c * 257, alphas[y][x] * 257)
                                    for c in pal[idx[y][x]])))
    fixture("tiff-palette-alpha-associated.tif",
            page_of(indexed, 8, 3, 2, extra_samples=1, colormap=cmap),
            each(lambda x, y: tuple(premultiplied16(c * 257, alphas[y][x] * 257)
                                    for c in pal[idx[y][x]])))

    # CMYK: with alpha at 8 bits both ways (the premultiplied one in planes), and at 16 bits.
    cmyka = each(lambda x, y: ((x * 50) % 256, (y * 60) % 256, (x * y * 9) % 256,
                               (x + y) * 20 % 256, alphas[y][x]))
    fixture("tiff-cmyk-alpha.tif", page_of(cmyka, 8, 5, 5, extra_samples=2),
            each(lambda x, y: tuple(straight16(c, alphas[y][x] * 257) for c in
                                    cmyk16([v * 257 for v in cmyka[y][x][:3]],
                                           cmyka[y][x][3] * 257))))
    cmyk_pre = each(lambda x, y: tuple((v * alphas[y][x] + 127) // 255 for v in cmyka[y][x][:4]) +
                    (alphas[y][x],))
    fixture("tiff-cmyk-alpha-associated.tif",
            page_of(cmyk_pre, 8, 5, 5, extra_samples=1, planar=2, rows_per_strip=2),
            each(lambda x, y: tuple(premultiplied16(c, alphas[y][x] * 257) for c in
                                    cmyk16([v * 257 for v in cmyk_pre[y][x][:3]],
                                           cmyk_pre[y][x][3] * 257, alphas[y][x] * 257))))
    # Four inks and alpha: NumberOfInks 4 beside 5 samples, which libtiff reports as an error
    # and goes on.
    page = tiff_page(w, h, cmyka, 8, 5, 5, extra_samples=2)
    page["tags"][334] = (3, [4])
    fixture("tiff-cmyk-number-of-inks.tif", tiff([page]), read_expected("tiff-cmyk-alpha.tif"))
    deep_cmyk = each(lambda x, y: tuple(deep(v, x, y) for v in cmyka[y][x][:4]))
    fixture("tiff-cmyk-16.tif", page_of(deep_cmyk, 16, 5, 4),
            each(lambda x, y: tuple(to8(c) for c in cmyk16(deep_cmyk[y][x][:3],
                                                           deep_cmyk[y][x][3]))))

    # Floats, clamped to 0..1: beyond both ends, NaN, and halves of an 8-bit step.
    def float_fixture(name, values, bits, photometric, spp, **kw):
        kept = [[tuple(stored_float(v, bits) for v in p) for p in row] for row in values]
        colour = 1 if spp < 3 else 3
        expected = []
        for row in kept:
            out = []
            for p in row:
                units = [float_unit(v) for v in p]
                if colour == 1:
                    units = units[:1] * 3 + units[1:]
                out.append(tuple(to8(u) if len(units) == 3 else straight16(u, units[3])
                                 for u in units[:3]))
            expected.append(out)
        fixture(name, page_of(kept, bits, photometric, spp, sample_format=3, **kw), expected)

    nan = float("nan")
    fgrey = each(lambda x, y: ((x * 0.21 - 0.2 + y * 0.13) if (x, y) != (3, 2) else nan,))
    fgrey[0][6] = ((100 + 0.5) / 255,)
    fgrey[1][6] = ((100 + 0.4999) / 255,)
    float_fixture("tiff-float-grey.tif", fgrey, 32, 1, 1)
    frgb = each(lambda x, y: (x * 0.17 + y * 0.05, 1.2 - x * 0.2, (x * y) / 24 - 0.1))
    float_fixture("tiff-float-rgb.tif", frgb, 32, 2, 3)
    frgba = each(lambda x, y: frgb[y][x] + (alphas[y][x] / 255,))
    float_fixture("tiff-float-rgba.tif", frgba, 32, 2, 4, extra_samples=2)
    float_fixture("tiff-float-16-rgb.tif", frgb, 16, 2, 3)
    float_fixture("tiff-float-64-grey.tif", fgrey, 64, 1, 1)

    # One strip without StripByteCounts: libtiff takes it to run as far as the picture needs.
    page = tiff_page(w, h, [[(v,) for v in r] for r in grey], 8, 1, 1)
    data = tiff([page])
    fixture("tiff-grey-no-strip-count.tif", without_tag(data, 279),
            [[(v,) * 3 for v in r] for r in grey])

    # Claiming 30000 x 30000 pixels: float grey in one deflate strip that unpacks to a few
    # hundred kilobytes; 16-bit CMYK in tiles as tall as the picture, whose rows of tiles would
    # take 2.7 GB as RGB, each tile a few bytes.
    n = 30000
    page = tiff_page(n, n, None, 32, 1, 1, compression=8, sample_format=3,
                     ycbcr={"subsampling": (1, 1), "strips": [bytes(300000)]})
    del page["tags"][530]
    write(os.path.join(LYING, "tiff-float-deflate-short.tif"), tiff([page]))
    page = tiff_page(16, 16, [[(1, 2, 3, 4)] * 16] * 16, 16, 5, 4, tile=(16, 16), compression=8)
    page["tags"].update({256: (4, [n]), 257: (4, [n]), 323: (4, [n])})
    page["chunks"] = [zlib.compress(bytes(64))] * (n // 16)
    write(os.path.join(LYING, "tiff-cmyk-16-tall-tiles.tif"), tiff([page]))

    # Strip layouts that cannot be read.
    layout = tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)
    layout["tags"][278] = (4, [0])
    write(os.path.join(BAD, "tiff-rows-per-strip-0.tif"), tiff([layout]))
    layout = tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)
    layout["counts"] = [len(c) for c in layout["chunks"]][:-1] + [100000]
    write(os.path.join(BAD, "tiff-strip-past-end.tif"), tiff([layout]))
    layout = tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)
    layout["counts"] = [len(c) for c in layout["chunks"]][:-1]
    write(os.path.join(BAD, "tiff-strip-count-missing.tif"), tiff([layout]))
    layout = tiff_page(w, h, rgb, 8, 2, 3, rows_per_strip=2)
    write(os.path.join(BAD, "tiff-no-strip-counts.tif"), without_tag(tiff([layout]), 279))


def read_expected(name):
    """The RGB rows of a fixture's .ppm written here."""
    with open(os.path.join(ROOT, name + ".ppm"), "rb") as f:
        head = f.readline() + f.readline() + f.readline()
        w, h = map(int, head.split()[1:3])
        body = f.read()
    return [[tuple(body[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def without_tag(data, tag):
    """A little-endian TIFF with the first directory's entry for `tag` dropped."""
    data = bytearray(data)
    ifd = struct.unpack_from("<I", data, 4)[0]
    count = struct.unpack_from("<H", data, ifd)[0]
    entries = [bytes(data[ifd + 2 + 12 * i:ifd + 14 + 12 * i]) for i in range(count)]
    kept = [e for e in entries if struct.unpack_from("<H", e)[0] != tag]
    struct.pack_into("<H", data, ifd, len(kept))
    data[ifd + 2:ifd + 2 + 12 * count] = b"".join(kept) + b"\x00" * 12 * (count - len(kept))
    # The link to the next directory follows the entries.
    struct.pack_into("<I", data, ifd + 2 + 12 * len(kept), 0)
    return bytes(data)


# ---------------------------------------------------------------- JPEG

# The standard DC and AC luminance tables.
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALS = list(range(12))
AC_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D]
AC_VALS = bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
    "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a73747576777879"
    "7a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9"
    "cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa")
assert len(AC_VALS) == sum(AC_BITS) == 162


def huffman_codes(bits, vals):
    codes = {}
    code = 0
    k = 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def segment(marker, data):
    return bytes((0xFF, marker)) + struct.pack(">H", len(data) + 2) + data


def flat_jpeg(blocks, adobe_transform=None, extra_segments=b""):
    """A baseline JPEG whose every 8x8 block is flat: blocks[by][bx] is a tuple of component
    values. With quantisation 1 and only DC terms the samples come back exactly."""
    comps = len(blocks[0][0])
    h = len(blocks) * 8
    w = len(blocks[0]) * 8
    out = b"\xff\xd8"
    if adobe_transform is not None:
        out += segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, adobe_transform))
    out += extra_segments
    out += segment(0xDB, b"\x00" + b"\x01" * 64)
    sof = struct.pack(">BHHB", 8, h, w, comps)
    for c in range(comps):
        sof += bytes((c + 1, 0x11, 0))
    out += segment(0xC0, sof)
    out += segment(0xC4, b"\x00" + bytes(DC_BITS) + bytes(DC_VALS))
    out += segment(0xC4, b"\x10" + bytes(AC_BITS) + AC_VALS)
    sos = bytes((comps,)) + b"".join(bytes((c + 1, 0x00)) for c in range(comps)) + b"\x00\x3f\x00"
    out += segment(0xDA, sos)
    dc = huffman_codes(DC_BITS, DC_VALS)
    ac = huffman_codes(AC_BITS, list(AC_VALS))
    bits = []

    def emit(code, length):
        for k in range(length - 1, -1, -1):
            bits.append((code >> k) & 1)

    pred = [0] * comps
    for row in blocks:
        for block in row:
            for c, v in enumerate(block):
                value = 8 * (v - 128)
                diff = value - pred[c]
                pred[c] = value
                size = abs(diff).bit_length()
                emit(*dc[size])
                if size:
                    emit(diff if diff > 0 else diff + (1 << size) - 1, size)
                emit(*ac[0])  # end of block
    bits += [1] * (-len(bits) % 8)
    data = bytearray()
    for k in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[k:k + 8])), 2)
        data.append(byte)
        if byte == 0xFF:
            data.append(0)
    return out + bytes(data) + b"\xff\xd9"


def expand_blocks(blocks, f):
    rows = []
    for brow in blocks:
        for _ in range(8):
            rows.append([f(b) for b in brow for _ in range(8)])
    return rows


def ycc(r, g, b):
    y = round(0.299 * r + 0.587 * g + 0.114 * b)
    cb = round(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
    cr = round(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
    return tuple(max(0, min(255, v)) for v in (y, cb, cr))


def make_jpeg(tmp):
    colors = [[(200, 30, 40), (20, 180, 90)], [(60, 60, 220), (250, 250, 10)]]
    rgb = expand_blocks(colors, lambda c: c)
    fixture("jpeg-baseline.jpg", flat_jpeg([[ycc(*c) for c in row] for row in colors]), rgb, 3)
    greys = [[(0,), (90,)], [(170,), (255,)]]
    fixture("jpeg-grey.jpg", flat_jpeg(greys), expand_blocks(greys, lambda g: (g[0],) * 3), 1)
    fixture("jpeg-adobe-rgb.jpg", flat_jpeg(colors, adobe_transform=0), rgb, 1)
    # Benign oddities: an unknown application segment, a comment, and bytes after the end.
    extras = segment(0xE9, b"unknown application data") + segment(0xFE, b"a comment")
    fixture("jpeg-extra-segments.jpg",
            flat_jpeg([[ycc(*c) for c in row] for row in colors], extra_segments=extras) +
            b"trailing garbage after the end", rgb, 3)
    fixture("picture.Jpeg", flat_jpeg([[ycc(*c) for c in row] for row in colors]), rgb, 3)

    # CMYK: Adobe files store the inks inverted (255 = no ink); without Adobe's marker the
    # values are taken as plain inks.
    inks = [[(0, 0, 0, 0), (255, 0, 0, 0)], [(0, 128, 255, 0), (40, 80, 120, 100)]]

    def ink_rgb(p):
        return tuple((255 - c) * (255 - p[3]) // 255 for c in p[:3])

    exp = expand_blocks(inks, ink_rgb)
    inverted = [[tuple(255 - v for v in p) for p in row] for row in inks]
    fixture("jpeg-cmyk-adobe.jpg", flat_jpeg(inverted, adobe_transform=0), exp, 2)
    fixture("jpeg-cmyk-plain.jpg", flat_jpeg(inks), exp, 2)
    # YCCK as Adobe writes it: the inks of C, M, Y taken as R, G, B and turned into YCbCr
    # (libjpeg gives back 255 minus them, the inverted inks); K stored inverted.
    ycck = [[ycc(*p[:3]) + (255 - p[3],) for p in row] for row in inks]
    fixture("jpeg-ycck.jpg", flat_jpeg(ycck, adobe_transform=2), exp, 3)

    # From a real encoder: progressive, progressive grey, 4:2:0, and CMYK (which it writes as
    # Adobe YCCK).
    raw = os.path.join(tmp, "blocks.rgb")
    write(raw, bytes(v for row in rgb for p in row for v in p))
    out = os.path.join(ROOT, "jpeg-progressive.jpg")
    subprocess.run([CONVERT, "-size", "16x16", "-depth", "8", "rgb:" + raw, "-quality", "100",
                    "-sampling-factor", "1x1", "-interlace", "JPEG", out], check=True)
    write_expected("jpeg-progressive.jpg", rgb, 3)
    grey_raw = os.path.join(tmp, "blocks.gray")
    grey_rows = expand_blocks(greys, lambda g: g[0])
    write(grey_raw, bytes(v for row in grey_rows for v in row))
    out = os.path.join(ROOT, "jpeg-grey-progressive.jpg")
    subprocess.run([CONVERT, "-size", "16x16", "-depth", "8", "gray:" + grey_raw, "-quality", "100",
                    "-interlace", "JPEG", out], check=True)
    write_expected("jpeg-grey-progressive.jpg", [[(v,) * 3 for v in row] for row in grey_rows], 3)
    flat = os.path.join(tmp, "flat.rgb")
    write(flat, bytes((30, 140, 220)) * (32 * 32))
    subprocess.run([CONVERT, "-size", "32x32", "-depth", "8", "rgb:" + flat, "-quality", "95",
                    "-sampling-factor", "2x2", os.path.join(ROOT, "jpeg-420.jpg")], check=True)
    write_expected("jpeg-420.jpg", [[(30, 140, 220)] * 32 for _ in range(32)], 3)
    cmyk_raw = os.path.join(tmp, "inks.cmyk")
    write(cmyk_raw, bytes(v for row in expand_blocks(inks, lambda p: p) for p in row for v in p))
    subprocess.run([CONVERT, "-size", "16x16", "-depth", "8", "cmyk:" + cmyk_raw, "-quality", "100",
                    "-sampling-factor", "1x1", os.path.join(ROOT, "jpeg-cmyk-imagemagick.jpg")],
                   check=True)
    write_expected("jpeg-cmyk-imagemagick.jpg", exp, 3)

    good = flat_jpeg([[ycc(*c) for c in row] for row in colors])
    write(os.path.join(BAD, "jpeg-empty.jpg"), b"")
    sof = good.index(b"\xff\xc0")

    def with_size(data, w, h):
        d = bytearray(data)
        struct.pack_into(">HH", d, sof + 5, h, w)
        return bytes(d)

    write(os.path.join(BAD, "jpeg-zero-height.jpg"), with_size(good, 16, 0))
    write(os.path.join(BAD, "jpeg-huge.jpg"), with_size(good, 65500, 65500))
    # Scan data that stops short: libjpeg would fill the rest with grey.
    write(os.path.join(BAD, "jpeg-cut-scan.jpg"), good[:-6])
    prog = open(os.path.join(ROOT, "jpeg-progressive.jpg"), "rb").read()
    write(os.path.join(BAD, "jpeg-cut-progressive.jpg"), prog[:len(prog) * 3 // 4])
    # A marker in the middle of the scan data.
    sos = good.index(b"\xff\xda")
    d = bytearray(good)
    d[sos + 16:sos + 18] = b"\xff\xd0"
    write(os.path.join(BAD, "jpeg-marker-in-scan.jpg"), bytes(d))
    write(os.path.join(BAD, "jpeg-not-jpeg.jpg"), b"\xff\xd9" + good[2:])
    write(os.path.join(BAD, "jpeg-two-components.jpg"), flat_jpeg([[(1, 2)]]))


# ---------------------------------------------------------------- lying headers

def make_lying():
    """Tiny files whose headers claim 30000 x 30000 pixels. Some hold a real (mostly white)
    picture of that size, the others too little data to fill it."""
    n = 30000
    pal = [(200, 30, 40), (20, 180, 90), (0, 0, 0), (255, 255, 255)]
    # One pixel on a huge logical screen: a real picture, white but for its first pixel.
    write(os.path.join(LYING, "gif-pixel-on-huge-screen.gif"),
          gif(n, n, [gif_image([[0]], 0, 0, table_bits=2)], pal[:2], table_bits=1))
    # An interlaced frame as large as the screen with a few pixels of data.
    write(os.path.join(LYING, "gif-interlaced-short.gif"),
          gif(n, n, [gif_image([[0, 1, 0, 1]], 0, 0, table_bits=2, interlaced=True)[:1] +
                     struct.pack("<HHHH", 0, 0, n, n) +
                     gif_image([[0, 1, 0, 1]], 0, 0, table_bits=2, interlaced=True)[9:]],
              pal, table_bits=2))
    # Nothing but "end of bitmap": a real, all white picture.
    write(os.path.join(LYING, "bmp-rle8-end-of-bitmap.bmp"),
          bmp_file(info_header(n, n, 8, compression=1, colors=256, image_size=2),
                   palette_bytes(PALETTE200 + [(0, 0, 0)] * 56), pixels=bytes((0, 1))))
    # Interlaced RGB with a few hundred bytes of image data.
    good = png([[(1, 2, 3)] * 3] * 2, 2, 8, interlaced=True)
    head = png_with_size(good, n, n)
    ihdr_end = 33
    write(os.path.join(LYING, "png-interlaced-short.png"),
          head[:ihdr_end] + png_chunk(b"IDAT", zlib.compress(bytes(300), 9)) +
          png_chunk(b"IEND", b""))
    # Stored bottom-up, uncompressed, its one strip claiming every byte of the picture while
    # the file holds a few hundred.
    page = tiff_page(n, n, [[(7, 7, 7)] * 80], 8, 2, 3, orientation=4)
    page["tags"][278] = (4, [n])
    page["counts"] = [n * n * 3]
    write(os.path.join(LYING, "tiff-bottom-up-short.tif"), tiff([page]))
    # Stored bottom-up in one deflate strip whose data unpacks to a few hundred kilobytes.
    page = tiff_page(n, n, None, 8, 2, 3, orientation=4, compression=8,
                     ycbcr={"subsampling": (1, 1), "strips": [bytes(300000)]})
    del page["tags"][530]
    page["tags"][278] = (4, [n])
    write(os.path.join(LYING, "tiff-bottom-up-deflate.tif"), tiff([page]))


# ---------------------------------------------------------------- WebP, HEIF and JPEG XL

def load_builders():
    """The WebP, HEIF and JPEG XL builders of the benchmark's lying files."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                        "make_lying_files.py")
    spec = importlib.util.spec_from_file_location("make_lying_files", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    body = parts[4]
    return [[tuple(body[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def decoded_by(tool, picture, tmp):
    """The rows a format's own tool decodes `picture` to, over white."""
    png = os.path.join(tmp, "decoded.png")
    ppm = os.path.join(tmp, "decoded.ppm")
    subprocess.run(tool + [picture, png] if tool[0] != "dwebp" else tool + [picture, "-o", png],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([CONVERT, png, "-background", "white", "-alpha", "remove", "-depth", "8",
                    ppm], check=True)
    return read_ppm(ppm)


def raw_png(rows, path, alpha=False):
    raw = path + ".rgb"
    write(raw, bytes(c for row in rows for p in row for c in p))
    h, w = len(rows), len(rows[0])
    subprocess.run([CONVERT, "-size", "%dx%d" % (w, h), "-depth", "8",
                    ("rgba:" if alpha else "rgb:") + raw, path], check=True)


def make_modern(tmp):
    """WebP, HEIF and JPEG XL: pictures made by their tools and by the benchmark's builders,
    each expected as the format's own tool decodes it."""
    b = load_builders()
    # WebP: a lossy picture, a lossless one with alpha, an animation whose first frame lies on
    # part of its canvas.
    src = os.path.join(tmp, "pattern.png")
    raw_png(rgb_pattern(48, 40), src)
    name = os.path.join(ROOT, "webp-lossy.webp")
    subprocess.run(["cwebp", "-quiet", "-q", "90", src, "-o", name], check=True)
    write_expected("webp-lossy.webp", decoded_by(["dwebp"], name, tmp))
    src = os.path.join(tmp, "pattern-alpha.png")
    raw_png(rgba_pattern(48, 40), src, alpha=True)
    name = os.path.join(ROOT, "webp-lossless-alpha.webp")
    subprocess.run(["cwebp", "-quiet", "-lossless", "-exact", src, "-o", name], check=True)
    write_expected("webp-lossless-alpha.webp", composite(rgba_pattern(48, 40)))
    red, green = (200, 30, 40, 255), (20, 180, 90, 128)
    fixture("webp-animated.webp",
            b.webp_animation(40, 30, [(4, 6, 10, 8, red), (0, 0, 40, 30, green)]),
            [[red[:3] if 4 <= x < 14 and 6 <= y < 14 else (255, 255, 255) for x in range(40)]
             for y in range(30)])
    # HEIF: a coded picture, and grids of four tiles coded apart, plain and turned.
    src = os.path.join(tmp, "pattern.png")
    name = os.path.join(ROOT, "heic-small.heic")
    subprocess.run(["heif-enc", "-q", "90", src, "-o", name], check=True,
                   stdout=subprocess.DEVNULL)
    write_expected("heic-small.heic", decoded_by(["heif-convert"], name, tmp))
    tiles = [b.encoded_tile(64, 64, colour) for colour in
             ("#c81e28", "#14b45a", "#2060c0", "#f0d020")]
    for fixture_name, transforms in [("heic-grid.heic", ()),
                                     ("heic-grid-turned.heic",
                                      (b.box(b"irot", b"\x01"), b.box(b"imir", b"\x01")))]:
        name = os.path.join(ROOT, fixture_name)
        write(name, b.heif_grid(tiles, 2, 2, 120, 100, transforms=transforms))
        write_expected(fixture_name, decoded_by(["heif-convert"], name, tmp))
    # Bad: an animation whose frame reaches past its canvas; a grid missing a tile.
    data = bytearray(b.webp_animation(40, 30, [(32, 0, 10, 8, red)]))
    write(os.path.join(BAD, "webp-frame-off-canvas.webp"), bytes(data))
    grid = b.heif_grid(tiles, 2, 2, 120, 100)
    at = grid.index(b"dimg") + 4
    count = struct.unpack(">H", grid[at + 2:at + 4])[0]
    write(os.path.join(BAD, "heic-grid-tile-missing.heic"),
          grid[:at + 2] + struct.pack(">H", count - 1) + grid[at + 4:])
    # Lying: a canvas and its one-pixel frame, a valid animation with two bytes changed, a lossy
    # frame, a grid of empty tiles, a coded image and a JPEG XL, each claiming far more than its
    # data holds; a grid of 8192 x 8192 whose 1024 tiles share one tile's data, which really
    # holds its picture.
    write(os.path.join(LYING, "webp-anim-pixel-on-huge-canvas.webp"),
          b.webp_animation(16000, 16000, [(0, 0, 1, 1, red)]))
    write(os.path.join(LYING, "webp-anim-two-bytes-changed.webp"), b.anim_two_bytes())
    write(os.path.join(LYING, "webp-lossy-claiming-16383.webp"), b.lossy_webp())
    write(os.path.join(LYING, "heic-empty-grid.heic"),
          b.heif_grid(b.encoded_tile(2048, 2048), 15, 15, 30000, 30000, lambda i: i == 0))
    write(os.path.join(LYING, "heic-claiming-30000.heic"),
          b.heif_coded_claiming(tiles[0], 30000, 30000))
    write(os.path.join(LYING, "heic-one-tile-1024-times.heic"),
          b.heif_grid(b.encoded_tile(256, 256), 32, 32, 8192, 8192))
    write(os.path.join(LYING, "jxl-cut-16383.jxl"), b.jxl_cut())
    # An image whose 7,000 extents each span the whole 56 kB file: 400 MB if gathered.
    write(os.path.join(LYING, "heic-extents-over-the-whole-file.heic"),
          b.heif_extents_over_the_file(tiles[0], 7000))
    # A flat 4000 x 3000 JPEG XL of 780 bytes whose decoding takes some 70 MB.
    os.makedirs(MEMORY, exist_ok=True)
    flat = os.path.join(tmp, "flat.png")
    subprocess.run([CONVERT, "-size", "4000x3000", "xc:#3c78b4", "PNG24:" + flat], check=True)
    subprocess.run(["cjxl", "-e", "3", "-d", "1", flat,
                    os.path.join(MEMORY, "jxl-flat-4000x3000.jxl")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # 4,000 items of 65,535 extents described by no bytes: 4 GB of locations if kept.
    write(os.path.join(LYING, "heic-extents-of-no-bytes.heic"),
          b.heif_extents_over_the_file(tiles[0], 65535, items=4000))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--modern":
        # Only the WebP, HEIF and JPEG XL fixtures, without touching the others.
        with tempfile.TemporaryDirectory() as tmp:
            make_modern(tmp)
        print("WebP, HEIF and JPEG XL fixtures written to", os.path.normpath(ROOT))
        return
    if not os.path.exists(CONVERT):
        sys.exit("ImageMagick's convert is needed: apt-get install imagemagick")
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    os.makedirs(BAD)
    os.makedirs(LYING)
    with tempfile.TemporaryDirectory() as tmp:
        make_png()
        make_bmp()
        make_gif()
        make_tiff()
        make_tiff_kinds()
        make_jpeg(tmp)
        make_modern(tmp)
        make_lying()
        make_modern(tmp)
        # From a real encoder: LZW and JPEG compressed TIFF (the latter YCbCr 4:2:0).
        colors = [[(200, 30, 40), (20, 180, 90)], [(60, 60, 220), (250, 250, 10)]]
        rgb16 = expand_blocks(colors, lambda c: c)
        raw = os.path.join(tmp, "blocks.rgb")
        write(raw, bytes(v for row in rgb16 for p in row for v in p))
        subprocess.run([CONVERT, "-size", "16x16", "-depth", "8", "rgb:" + raw, "-compress", "LZW",
                        os.path.join(ROOT, "tiff-lzw.tif")], check=True)
        write_expected("tiff-lzw.tif", rgb16)
        subprocess.run([CONVERT, "-size", "16x16", "-depth", "8", "rgb:" + raw, "-colorspace",
                        "YCbCr", "-compress", "JPEG", "-quality", "100", "-sampling-factor", "1x1",
                        os.path.join(ROOT, "tiff-ycbcr-jpeg.tif")], check=True)
        write_expected("tiff-ycbcr-jpeg.tif", rgb16, 4)
        # Floats as ImageMagick writes them: deflate with the floating-point predictor.
        subprocess.run([CONVERT, "-size", "16x16", "-depth", "8", "rgb:" + raw, "-define",
                        "quantum:format=floating-point", "-depth", "32", "-compress", "Zip",
                        "-define", "tiff:predictor=3",
                        os.path.join(ROOT, "tiff-float-rgb-predictor.tif")], check=True)
        write_expected("tiff-float-rgb-predictor.tif", rgb16)
    print("fixtures written to", os.path.normpath(ROOT))


if __name__ == "__main__":
    main()
