#!/usr/bin/python3
"""The peer a Python user would write: Pillow, one crop and one save per tile.

pillow_split.py grid COLS ROWS SRC OUTDIR EXT   or   pillow_split.py size W H SRC OUTDIR EXT
"""
import sys

from PIL import Image

mode, a, b, src, out, ext = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:7]
image = Image.open(src).convert("RGB")
width, height = image.size
if mode == "grid":
    tw, th = round(width / a), round(height / b)
    boxes = [(c * tw, r * th, width if c == a - 1 else (c + 1) * tw,
              height if r == b - 1 else (r + 1) * th) for r in range(b) for c in range(a)]
else:
    boxes = [(x, y, min(x + a, width), min(y + b, height))
             for y in range(0, height, b) for x in range(0, width, a)]
options = {"jpg": {"quality": 90}, "png": {"compress_level": 7}}.get(ext, {})
for n, box in enumerate(boxes, 1):
    tile = image.crop(box)
    if ext == "gif":
        tile = tile.quantize(256, dither=Image.Dither.FLOYDSTEINBERG)
    tile.save(f"{out}/t-{n:03d}.{ext}", **options)
