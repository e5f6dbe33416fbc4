"""Synthetic scanned pages in one folder per class, for the report's tests
and the README's example: each class is a page layout (text lines, a form,
a table, a photo, ...) drawn with random variation, as 8-bit grey PNG files.
Neighbouring layouts are close enough that a classifier confuses some pages.

    /usr/bin/python3 tests/tools/report_pages.py OUT_DIR [CLASSES] [PAGES_PER_CLASS]
"""
import os
import struct
import sys
import zlib

import numpy as np

W, H = 120, 160


def _text_lines(rng, page, top, bottom, spacing, left=8, right=W - 8, ink=40):
    y = top
    while y + 4 < bottom:
        x = left + int(rng.integers(0, 6))
        end = right - int(rng.integers(0, 30))
        while x < end:
            word = int(rng.integers(4, 16))
            page[y:y + 3, x:min(x + word, end)] = ink
            x += word + int(rng.integers(3, 6))
        y += spacing
    return page


def letter(rng, page):
    page[10:16, 8:50] = 60  # letterhead
    return _text_lines(rng, page, 30, H - 20, int(rng.integers(6, 10)))


def memo(rng, page):
    page[8:14, 8:40] = 60
    return _text_lines(rng, page, 24, H - 30, int(rng.integers(8, 12)))


def dense(rng, page):
    return _text_lines(rng, page, 8, H - 8, int(rng.integers(5, 8)))


def form(rng, page):
    for y in range(20, H - 10, 18):
        page[y:y + 1, 40:W - 8] = 50
        page[y - 6:y - 3, 8:30] = 60
    return page


def table(rng, page):
    step = int(rng.integers(14, 20))
    page[20:H - 20:step, 8:W - 8] = 40
    page[20:H - 20, 8:W - 8:30] = 40
    return page


def invoice(rng, page):
    _text_lines(rng, page, 10, 50, 7)
    page[60:H - 30:12, 8:W - 8] = 50
    page[60:H - 30, W - 40:W - 39] = 50
    return page


def receipt(rng, page):
    return _text_lines(rng, page, 8, H - 8, 6, left=35, right=W - 35)


def photo(rng, page):
    y, x = np.mgrid[0:H, 0:W]
    cx, cy = rng.integers(30, W - 30), rng.integers(40, H - 40)
    page[:] = np.clip(200 - 120 * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / 2000.0), 0, 255)
    return page


def drawing(rng, page):
    for _ in range(12):
        x0, y0 = rng.integers(0, W), rng.integers(0, H)
        x1, y1 = rng.integers(0, W), rng.integers(0, H)
        n = max(abs(int(x1) - int(x0)), abs(int(y1) - int(y0)), 1)
        xs = np.linspace(x0, x1, n).astype(int).clip(0, W - 1)
        ys = np.linspace(y0, y1, n).astype(int).clip(0, H - 1)
        page[ys, xs] = 30
    return page


def music(rng, page):
    for top in range(15, H - 30, 30):
        for line in range(5):
            page[top + 3 * line, 8:W - 8] = 40
        for x in range(14, W - 10, int(rng.integers(8, 14))):
            y = top + int(rng.integers(0, 12))
            page[y:y + 3, x:x + 4] = 20
    return page


def handwriting(rng, page):
    for y in range(15, H - 10, 11):
        x = 8.0
        while x < W - 12:
            t = np.linspace(0, 6.28, 12)
            xs = (x + t * 1.2).astype(int).clip(0, W - 1)
            ys = (y + 3 * np.sin(t * rng.uniform(1, 2))).astype(int).clip(0, H - 1)
            page[ys, xs] = 50
            x += 10 + rng.uniform(0, 4)
    return page


def blank(rng, page):
    page[int(rng.integers(10, H - 10)), int(rng.integers(10, W - 10))] = 100
    return page


LAYOUTS = [("letter", letter), ("memo", memo), ("dense", dense), ("form", form), ("table", table),
           ("invoice", invoice), ("receipt", receipt), ("photo", photo), ("drawing", drawing), ("music", music),
           ("handwriting", handwriting), ("blank", blank)]


def write_png(path, page):
    """An 8-bit grey PNG, each row with filter 0."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    h, w = page.shape
    rows = b"".join(b"\0" + page[y].astype(np.uint8).tobytes() for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def make_pages(out_dir, classes=3, per_class=12, seed=3):
    """Writes OUT_DIR/<class>/page_NN.png and returns [(path, class)]."""
    rng = np.random.default_rng(seed)
    written = []
    for name, draw in LAYOUTS[:classes]:
        os.makedirs(os.path.join(out_dir, name), exist_ok=True)
        for i in range(per_class):
            page = np.full((H, W), 235.0)
            page = draw(rng, page)
            page += rng.normal(0, 30, page.shape)  # scanner noise
            path = os.path.join(out_dir, name, "page_%02d.png" % i)
            write_png(path, np.clip(page, 0, 255))
            written.append((path, name))
    return written


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    make_pages(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3,
               int(sys.argv[3]) if len(sys.argv) > 3 else 12)
