#!/usr/bin/python3
"""Baseline: scikit-image threshold_sauvola (window 31, k = 0.5) and the
comparison page > threshold on the A4 grey page of bench_niblack_pnm.cpp.
Prints the best time in milliseconds."""
import time

import numpy as np
from skimage.filters import threshold_sauvola

W, H = 2480, 3508


def make_grey_page():
    y = np.arange(H, dtype=np.int64)[:, None]
    x = np.arange(W, dtype=np.int64)[None, :]
    ink = ((y // 40) % 2 == 1) & (((x // 7 + y // 5) % 5) == 0)
    return (np.where(ink, 30, 220) + (x * 31 + y * 17) % 30).astype(np.uint8)


def main():
    page = make_grey_page()
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        binary = page > threshold_sauvola(page, window_size=31, k=0.5)
        best = min(best, time.perf_counter() - t0)
    assert binary.shape == (H, W)
    print(f"skimage_threshold_sauvola_A4 {best * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
