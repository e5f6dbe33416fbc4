#!/usr/bin/python3
"""Generates the inputs of the lbpfeat benchmark into the directory given:
data_singapore_256/image_1.jpg .. image_200.jpg (256 x 256 document crops) and
a4_colour.jpg (a 2480 x 3508 colour page at 300 dpi)."""
import os
import sys

import cv2
import numpy as np


def page(rng, h, w, colour):
    img = np.clip(238 + rng.normal(0, 4, (h, w)), 0, 255).astype(np.uint8)
    img = cv2.merge([img - 5, img - 1, img]) if colour else img
    ink = (120, 40, 20) if colour else 25
    scale = max(0.6, w / 900)
    y = int(60 * scale)
    while y < h - 20:
        x = int(40 * scale)
        while x < w - 60 * scale:
            word = "".join(chr(97 + rng.integers(26)) for _ in range(rng.integers(2, 9)))
            cv2.putText(img, word, (x, y), cv2.FONT_HERSHEY_SIMPLEX, 0.6 * scale, ink,
                        max(1, int(2 * scale)), cv2.LINE_AA)
            x += int((len(word) * 13 + 12) * scale)
        y += int(30 * scale)
    return img


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(7)
    data = os.path.join(out, "data_singapore_256")
    os.makedirs(data, exist_ok=True)
    for i in range(1, 201):
        cv2.imwrite(os.path.join(data, f"image_{i}.jpg"), page(rng, 256, 256, i % 3 == 0),
                    [cv2.IMWRITE_JPEG_QUALITY, 85])
    cv2.imwrite(os.path.join(out, "a4_colour.jpg"), page(rng, 3508, 2480, True),
                [cv2.IMWRITE_JPEG_QUALITY, 85])


if __name__ == "__main__":
    main()
