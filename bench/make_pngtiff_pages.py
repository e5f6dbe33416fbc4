#!/usr/bin/python3
"""Writes one 2480 x 3508 bi-level text page into the directory given, three
ways: page_g4.tif (1-bit, CCITT Group 4), page_grey.png (8-bit grey, 0 and
255) and page.jpg (the same grey page as JPEG, quality 85)."""
import os
import sys

import cv2
import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_bench_pages import page  # noqa: E402


def main():
    out = sys.argv[1]
    grey = page(np.random.default_rng(11), 3508, 2480, False)
    bilevel = np.where(grey >= 128, 255, 0).astype(np.uint8)
    Image.fromarray(bilevel).convert("1").save(os.path.join(out, "page_g4.tif"), compression="group4",
                                               dpi=(300, 300))
    cv2.imwrite(os.path.join(out, "page_grey.png"), bilevel)
    cv2.imwrite(os.path.join(out, "page.jpg"), bilevel, [cv2.IMWRITE_JPEG_QUALITY, 85])


if __name__ == "__main__":
    main()
