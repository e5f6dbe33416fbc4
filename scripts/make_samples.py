#!/usr/bin/python3
"""Generates the sample document pages shipped in samples/.

Synthetic scans: lines of text on slightly uneven paper with sensor noise and a
small skew, one grey page, one colour page with a stamp and blue ink, and one
small 256 x 256 crop. Deterministic (fixed seed), so rerunning reproduces them.
Needs Debian's python3-opencv and python3-numpy.
"""
import os

import cv2
import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples")
WORDS = ("invoice total amount due payment received account number reference "
         "document page section the of and report summary date signature").split()


def paper(rng, h, w, colour):
    shade = np.linspace(0, 12, w)[None, :] + np.linspace(0, 8, h)[:, None]
    base = 240 - shade + rng.normal(0, 3, (h, w))
    img = np.clip(base, 0, 255).astype(np.uint8)
    return cv2.merge([img - 6, img - 2, img]) if colour else img


def write_text(rng, img, ink, left, top, lines, width):
    y = top
    for _ in range(lines):
        x = left
        while True:
            word = WORDS[rng.integers(len(WORDS))]
            (tw, _), _ = cv2.getTextSize(word, cv2.FONT_HERSHEY_SIMPLEX, 0.7, 2)
            if x + tw > left + width:
                break
            cv2.putText(img, word, (x, y), cv2.FONT_HERSHEY_SIMPLEX, 0.7, ink, 2, cv2.LINE_AA)
            x += tw + 14
        y += 34


def skew(img, angle):
    h, w = img.shape[:2]
    m = cv2.getRotationMatrix2D((w / 2, h / 2), angle, 1.0)
    border = (235, 238, 240) if img.ndim == 3 else 238
    return cv2.warpAffine(img, m, (w, h), flags=cv2.INTER_LINEAR, borderValue=border)


def main():
    rng = np.random.default_rng(2026)
    os.makedirs(OUT, exist_ok=True)

    grey = paper(rng, 1100, 850, False)
    cv2.putText(grey, "QUARTERLY REPORT", (90, 120), cv2.FONT_HERSHEY_DUPLEX, 1.4, 20, 3, cv2.LINE_AA)
    write_text(rng, grey, 25, 90, 200, 24, 660)
    grey = skew(grey, 0.8)
    cv2.imwrite(os.path.join(OUT, "page_grey.jpg"), grey, [cv2.IMWRITE_JPEG_QUALITY, 80])

    colour = paper(rng, 1100, 850, True)
    cv2.putText(colour, "INVOICE 2026-117", (90, 120), cv2.FONT_HERSHEY_DUPLEX, 1.4, (40, 30, 25), 3,
                cv2.LINE_AA)
    write_text(rng, colour, (150, 60, 30), 90, 200, 20, 660)
    cv2.circle(colour, (640, 900), 90, (40, 40, 200), 6, cv2.LINE_AA)
    cv2.putText(colour, "PAID", (575, 915), cv2.FONT_HERSHEY_DUPLEX, 1.5, (40, 40, 200), 4, cv2.LINE_AA)
    colour = skew(colour, -0.6)
    cv2.imwrite(os.path.join(OUT, "page_colour.jpg"), colour, [cv2.IMWRITE_JPEG_QUALITY, 80])

    cv2.imwrite(os.path.join(OUT, "snippet_256.jpg"), grey[180:436, 80:336], [cv2.IMWRITE_JPEG_QUALITY, 85])


if __name__ == "__main__":
    main()
