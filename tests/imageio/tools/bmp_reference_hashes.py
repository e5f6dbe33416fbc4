#!/usr/bin/python3
"""Reference pixel hashes of the bmpsuite files, as peer readers see them.

Prints one line per file: folder/name, reader, width, height, depth, hash.
The hash is FNV-1a 64 over the decoded rows, top row first, in the layout
the BMP handler produces: 24-bit files as R, G, B bytes; 1-bit files packed
eight pixels a byte (most significant bit first, zero padding bits), a set
bit where the pixel has the brighter (by 299 R + 587 G + 114 B) of the
file's two table colours. The golden table of test_bmpimage.cpp was made
with this script; run it with ImageMagick (convert) and Pillow installed:

    /usr/bin/python3 tests/imageio/tools/bmp_reference_hashes.py ../shared/testdata/bmp
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def luma(rgb):
    return 299 * int(rgb[0]) + 587 * int(rgb[1]) + 114 * int(rgb[2])


def read_magick(path, width, height):
    out = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], capture_output=True)
    if out.returncode != 0 or len(out.stdout) != width * height * 3:
        return None
    return np.frombuffer(out.stdout, np.uint8).reshape(height, width, 3)


def read_pillow(path):
    try:
        return np.asarray(Image.open(path).convert("RGB"))
    except Exception:
        return None


def bits_per_pixel(path):
    with open(path, "rb") as f:
        head = f.read(30)
    info_size = int.from_bytes(head[14:18], "little")
    at = 28 if info_size >= 40 else 24
    return int.from_bytes(head[at:at + 2], "little")


def canonical(path, rgb):
    if bits_per_pixel(path) != 1:
        return 24, rgb.tobytes()
    with Image.open(path) as im:
        palette = im.getpalette() if im.mode == "P" else [0, 0, 0, 255, 255, 255]
    palette = (list(palette) + [0] * 6)[:6]  # a missing entry counts as black
    colours = [palette[0:3], palette[3:6]]
    bright = max(colours, key=luma)
    if luma(colours[0]) == luma(colours[1]):
        white = np.zeros(rgb.shape[:2], bool)
    else:
        white = np.all(rgb == np.array(bright, np.uint8), axis=2)
    return 1, np.packbits(white, axis=1).tobytes()


def image_size(path):
    out = subprocess.run(["/usr/bin/identify", "-format", "%w %h\\n", path], capture_output=True, text=True)
    if out.returncode == 0 and out.stdout.split():
        return tuple(int(v) for v in out.stdout.split()[:2])
    try:
        with Image.open(path) as im:
            return im.size
    except Exception:
        return None


def main(root):
    for sub in ("g", "q", "b"):
        for name in sorted(os.listdir(os.path.join(root, sub))):
            path = os.path.join(root, sub, name)
            size = image_size(path)
            if size is None:
                print(f"{sub}/{name} - unreadable")
                continue
            width, height = size
            for reader, rgb in (("magick", read_magick(path, width, height)), ("pillow", read_pillow(path))):
                if rgb is None:
                    print(f"{sub}/{name} {reader} fails")
                    continue
                depth, data = canonical(path, rgb)
                print(f"{sub}/{name} {reader} {width} {height} {depth} 0x{fnv1a64(data):016x}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "../shared/testdata/bmp")
