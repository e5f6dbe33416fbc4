#!/usr/bin/python3
"""Baseline: OpenCV colour-to-grey (cv2.cvtColor, COLOR_RGB2GRAY) and global
threshold (cv2.threshold, THRESH_BINARY at 127, i.e. p >= 128) on the same
synthetic A4 pages as bench_convert.cpp, one thread. Prints the best time and
megapixels per second of each.

cvtColor weighs the channels (luma) where qxDownscaleColor2Gray takes the
plain mean; it serves as the speed baseline of a single pass over the page."""
import time

import cv2
import numpy as np

W, H = 2480, 3508


def base():
    y = np.arange(H, dtype=np.int64)[:, None]
    x = np.arange(W, dtype=np.int64)[None, :]
    ink = ((y // 40) % 2 == 1) & (((x // 7 + y // 5) % 5) == 0)
    return np.where(ink, 30, 220), x, y


def make_colour_page():
    b, x, y = base()
    page = np.empty((H, W, 3), dtype=np.uint8)
    page[:, :, 0] = b + (x * 31 + y * 17) % 30
    page[:, :, 1] = b + (x * 7 + y * 3) % 25
    page[:, :, 2] = b + (x + y * 13) % 35
    return page


def make_grey_page():
    b, x, y = base()
    return (b + (x * 31 + y * 17) % 30).astype(np.uint8)


def best_time(op, rounds=7, repeat=10):
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(repeat):
            op()
        best = min(best, (time.perf_counter() - t0) / repeat)
    return best


def report(name, seconds):
    print(f"{name} {seconds * 1e3:.2f} ms {W * H / seconds / 1e6:.0f} MPix/s")


def main():
    cv2.setNumThreads(1)
    colour = make_colour_page()
    grey = make_grey_page()
    assert cv2.cvtColor(colour, cv2.COLOR_RGB2GRAY).shape == (H, W)
    report("cv2_cvtColor_RGB2GRAY_A4", best_time(lambda: cv2.cvtColor(colour, cv2.COLOR_RGB2GRAY)))
    report("cv2_threshold_BINARY_A4", best_time(lambda: cv2.threshold(grey, 127, 255, cv2.THRESH_BINARY)))


if __name__ == "__main__":
    main()
