#!/usr/bin/python3
"""Writes tiny pictures whose headers claim 30000x30000 pixels (16000 or 16383 where the format
goes no further) while their data holds next to nothing, the same bytes every time.

make_lying_files.py DIR

The WebP, HEIF and JPEG XL builders are shared with scripts/make-decode-fixtures.py.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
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


# ---------------------------------------------------------------- WebP

class Bits:
    """Bits packed from the least significant end, as VP8L and JPEG XL read them."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, count):
        self.value |= (value & ((1 << count) - 1)) << self.count
        self.count += count

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def webp_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff(*chunks):
    body = b"WEBP" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def le24(value):
    return struct.pack("<I", value)[:3]


def vp8l_flat(w, h, rgba):
    """A lossless bitstream of one colour: every prefix code has a single symbol, so the
    pixels take no bits at all."""
    r, g, b, a = rgba
    bits = Bits()
    bits.put(w - 1, 14)
    bits.put(h - 1, 14)
    bits.put(1 if a != 255 else 0, 1)
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes
    for symbol in (g, r, b, a):
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(1, 1)  # of 8 bits
        bits.put(symbol, 8)
    bits.put(0b0001, 4)  # distance: simple code, one symbol of 1 bit, 0
    return webp_chunk(b"VP8L", b"\x2f" + bits.bytes())


def webp_animation(canvas_w, canvas_h, frames, alpha=True):
    """frames: (x, y, w, h, rgba); x and y even."""
    flags = 0x02 | (0x10 if alpha else 0)
    chunks = [webp_chunk(b"VP8X", bytes([flags, 0, 0, 0]) + le24(canvas_w - 1) +
                         le24(canvas_h - 1)),
              webp_chunk(b"ANIM", struct.pack("<IH", 0xFFFFFFFF, 0))]
    for x, y, w, h, rgba in frames:
        header = le24(x // 2) + le24(y // 2) + le24(w - 1) + le24(h - 1) + le24(100) + b"\0"
        chunks.append(webp_chunk(b"ANMF", header + vp8l_flat(w, h, rgba)))
    return riff(*chunks)


# A 16x16 lossy bitstream (cwebp -q 75 of a gradient), chunk header included.
VP8_16 = bytes.fromhex(
    "5650382034000000d001009d012a1000100002003425b002746b80fd00036000feedd8fe92070f2e2c5ea1ef"
    "f304b7a8fffcb47fff7a23a93f310000")


def webp_lossy_claiming(w, h):
    """The 16x16 bitstream with its frame header saying w x h: its first partition holds a few
    bytes where the claimed size needs more than a bit for each 16x16 macroblock."""
    chunk = bytearray(VP8_16)
    chunk[8 + 6:8 + 10] = struct.pack("<HH", w & 0x3FFF, h & 0x3FFF)
    return riff(bytes(chunk))


def anim_canvas():
    # One 1x1 frame on a 16000x16000 canvas, the colour of the GIF's pixel.
    return webp_animation(16000, 16000, [(0, 0, 1, 1, (200, 30, 40, 255))])


def anim_two_bytes():
    # A valid two-frame 8x8 animation with the middle byte of each canvas side changed.
    data = bytearray(webp_animation(8, 8, [(0, 0, 8, 8, (20, 180, 90, 255)),
                                           (0, 0, 8, 8, (200, 30, 40, 255))]))
    vp8x = data.index(b"VP8X") + 8
    data[vp8x + 5] = 0x3E
    data[vp8x + 8] = 0x3E
    return bytes(data)


def lossy_webp():
    return webp_lossy_claiming(16383, 16383)


# ---------------------------------------------------------------- HEIF

def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    while start < end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[start + 8:start + 16])[0]
            header = 16
        elif size == 0:
            size = end - start
        yield kind, data[start + header:start + size]
        start += size


def coded_tile(heif_bytes):
    """The primary image of a file heif-enc wrote: (item type, its property boxes in order,
    which of them are essential, its data)."""
    meta = next(body for kind, body in boxes(heif_bytes) if kind == b"meta")
    children = dict(boxes(meta, 4))
    primary = struct.unpack(">H", children[b"pitm"][4:6])[0]
    infe = [body for kind, body in boxes(children[b"iinf"], 6) if kind == b"infe"]
    types = {struct.unpack(">H", b[4:6])[0]: b[8:12] for b in infe}
    iloc = children[b"iloc"]
    version = iloc[0]
    sizes = struct.unpack(">H", iloc[4:6])[0]
    offset_size, length_size, base_size = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
    count = struct.unpack(">H", iloc[6:8])[0]
    at = 8
    data = None

    def number(n):
        nonlocal at
        value = int.from_bytes(iloc[at:at + n], "big") if n else 0
        at += n
        return value
    for _ in range(count):
        item = number(2)
        if version >= 1:
            number(2)
        number(2)
        base = number(base_size)
        extents = number(2)
        chunks = []
        for _ in range(extents):
            offset = base + number(offset_size)
            length = number(length_size)
            chunks.append(heif_bytes[offset:offset + length])
        if item == primary:
            data = b"".join(chunks)
    iprp = dict(boxes(children[b"iprp"]))
    props = [(kind, body) for kind, body in boxes(iprp[b"ipco"])]
    ipma = iprp[b"ipma"]
    flags = ipma[3]
    entries = struct.unpack(">I", ipma[4:8])[0]
    at = 8
    chosen = []
    for _ in range(entries):
        item = struct.unpack(">H", ipma[at:at + 2])[0]
        n = ipma[at + 2]
        at += 3
        for _ in range(n):
            if flags & 1:
                value = struct.unpack(">H", ipma[at:at + 2])[0]
                at += 2
                essential, index = value >> 15, value & 0x7FFF
            else:
                essential, index = ipma[at] >> 7, ipma[at] & 0x7F
                at += 1
            if item == primary:
                chosen.append((props[index - 1], essential))
    return types[primary], [box(k, b) for (k, b), _ in chosen], [e for _, e in chosen], data


def ispe(w, h):
    return full_box(b"ispe", 0, 0, struct.pack(">II", w, h))


def heif_file(items, properties, primary, references=(), brand=b"heic"):
    """items: dicts with id, type, props [(1-based property index, essential)] and optionally
    hidden, data (None: no location at all; items with the very same bytes object share one
    copy in the file) or idat (data in the meta box). references: (type, from, [to])."""
    ftyp = box(b"ftyp", brand + struct.pack(">I", 0) + b"mif1" + brand + b"miaf")
    idat = b"".join(item["idat"] for item in items if "idat" in item)
    stored = []  # the data in the mdat box, each bytes object once
    for item in items:
        data = item.get("data")
        if data is not None and "idat" not in item and not any(d is data for d in stored):
            stored.append(data)

    def meta(mdat_start):
        infe = b"".join(full_box(b"infe", 2, 1 if item.get("hidden") else 0,
                                 struct.pack(">HH", item["id"], 0) + item["type"] + b"\0")
                        for item in items)
        located = [item for item in items if item.get("data") is not None or "idat" in item]
        iloc = struct.pack(">HH", 0x4440, len(located))
        where = {}
        at = mdat_start
        for data in stored:
            where[id(data)] = at
            at += len(data)
        at_idat = 0
        for item in located:
            if "idat" in item:
                offset, length, method = at_idat, len(item["idat"]), 1
                at_idat += length
            else:
                offset, length, method = where[id(item["data"])], len(item["data"]), 0
            iloc += struct.pack(">HHHIHII", item["id"], method, 0, 0, 1, offset, length)
        ipma = struct.pack(">I", len(items))
        for item in items:
            ipma += struct.pack(">HB", item["id"], len(item["props"]))
            ipma += bytes(index | (0x80 if essential else 0) for index, essential in item["props"])
        iref = b"".join(box(kind, struct.pack(">HH", source, len(to)) +
                            b"".join(struct.pack(">H", t) for t in to))
                        for kind, source, to in references)
        body = (full_box(b"hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 13) +
                full_box(b"pitm", 0, 0, struct.pack(">H", primary)) +
                full_box(b"iinf", 0, 0, struct.pack(">H", len(items)) + infe) +
                full_box(b"iloc", 1, 0, iloc) +
                (full_box(b"iref", 0, 0, iref) if references else b"") +
                box(b"iprp", box(b"ipco", b"".join(properties)) + full_box(b"ipma", 0, 0, ipma)) +
                (box(b"idat", idat) if idat else b""))
        return full_box(b"meta", 0, 0, body)

    size = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(size) + box(b"mdat", b"".join(stored))


def grid_descriptor(rows, columns, w, h):
    wide = w > 0xFFFF or h > 0xFFFF
    return bytes([0, 1 if wide else 0, rows - 1, columns - 1]) + \
        struct.pack(">II" if wide else ">HH", w, h)


def heif_grid(tiles, rows, columns, w, h, filled=None, transforms=()):
    """A grid of rows x columns tiles making w x h pixels, from `tiles` (from coded_tile, of one
    kind and size) in turn; tiles made from one share its data in the file. Only the tiles whose
    index `filled` accepts have data; the others hold one zero byte. transforms: property boxes
    (irot, imir) of the grid."""
    if not isinstance(tiles, list):
        tiles = [tiles]
    kind, tile_props, essential, _ = tiles[0]
    properties = list(tile_props)
    tile_refs = [(i + 1, e) for i, e in enumerate(essential)]
    grid_props = [(len(properties) + 1, False)]
    properties.append(ispe(w, h))
    for transform in transforms:
        properties.append(transform)
        grid_props.append((len(properties), True))
    items = [{"id": 1, "type": b"grid", "props": grid_props,
              "idat": grid_descriptor(rows, columns, w, h)}]
    count = rows * columns
    for i in range(count):
        keep = filled is None or filled(i)
        items.append({"id": i + 2, "type": kind, "hidden": True, "props": tile_refs,
                      "data": tiles[i % len(tiles)][3] if keep else b"\0"})
    return heif_file(items, properties, 1, [(b"dimg", 1, list(range(2, count + 2)))])


def heif_coded_claiming(tile, w, h):
    """One coded image whose size property claims w x h over the tile's few bytes."""
    kind, tile_props, essential, data = tile
    properties = [p for p in tile_props if p[4:8] != b"ispe"] + [ispe(w, h)]
    refs = [(i + 1, i < len(essential) and essential[i]) for i in range(len(properties))]
    return heif_file([{"id": 1, "type": kind, "props": refs, "data": data}], properties, 1)


def heif_extents_over_the_file(tile, count, items=1):
    """One coded image whose data is `count` extents, each the whole file: a reader that gathers
    them makes count times the file. With more items, the extents take no bytes at all (every
    field size zero), each item listing `count` of them."""
    kind, tile_props, essential, _ = tile
    refs = [(i + 1, e) for i, e in enumerate(essential)]
    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heicmiaf")

    def meta(size):
        if items == 1:
            iloc = struct.pack(">HHHHHH", 0x4400, 1, 1, 0, 0, count)
            iloc += struct.pack(">II", 0, size) * count
        else:
            iloc = struct.pack(">HH", 0, items) + b"".join(
                struct.pack(">HHHH", i + 1, 0, 0, count) for i in range(items))
        ipma = struct.pack(">IHB", 1, 1, len(refs)) + bytes(
            index | (0x80 if essential else 0) for index, essential in refs)
        return full_box(b"meta", 0, 0,
                        full_box(b"hdlr", 0, 0, b"\0" * 4 + b"pict" + b"\0" * 13) +
                        full_box(b"pitm", 0, 0, struct.pack(">H", 1)) +
                        full_box(b"iinf", 0, 0, struct.pack(">H", 1) +
                                 full_box(b"infe", 2, 0, struct.pack(">HH", 1, 0) + kind + b"\0")) +
                        full_box(b"iloc", 1, 0, iloc) +
                        box(b"iprp", box(b"ipco", b"".join(tile_props)) +
                            full_box(b"ipma", 0, 0, ipma)))

    size = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(size) + box(b"mdat", b"")


def encoded_tile(w, h, colour="#c81e28"):
    """A flat w x h tile coded by heif-enc."""
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "tile.png")
        heic = os.path.join(tmp, "tile.heic")
        subprocess.run(["convert", "-size", f"{w}x{h}", "xc:" + colour, "PNG24:" + png],
                       check=True)
        subprocess.run(["heif-enc", "-q", "50", png, "-o", heic], check=True,
                       stdout=subprocess.DEVNULL)
        with open(heic, "rb") as f:
            return coded_tile(f.read())


def extents_over_the_file():
    # 65,535 extents, the most an item can list, each the whole 524 kB file: 34 GB gathered.
    return heif_extents_over_the_file(encoded_tile(64, 64), 65535)


def empty_grid():
    # 30000 x 30000 in 118 x 157 tiles of 256 x 192, of which only the first has real data.
    return heif_grid(encoded_tile(256, 192), 157, 118, SIDE, SIDE, lambda i: i == 0)


# ---------------------------------------------------------------- JPEG XL

# The first 400 bytes of a 16383 x 16383 JPEG XL (cjxl -e 1 -d 1 of a white picture): its
# headers and table of contents, and none of the groups they announce.
JXL_16383_HEAD = bytes.fromhex(
    "ff0af4ff2120a1b8100012080100fcc10aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00a"
    "acc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc00aacc0"
    "0aacc00aacc00aacc00aacc00aacc00aacc00aacc00aac000100000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000")


def jxl_cut():
    return JXL_16383_HEAD


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in [("screen.gif", gif), ("rle8.bmp", bmp), ("interlaced.png", png),
                       ("bottom-up.tif", tiff), ("anim-canvas.webp", anim_canvas),
                       ("anim-two-bytes.webp", anim_two_bytes), ("lossy.webp", lossy_webp),
                       ("empty-grid.heic", empty_grid),
                       ("extents-over-the-file.heic", extents_over_the_file),
                       ("cut.jxl", jxl_cut)]:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(make())


if __name__ == "__main__":
    main()
