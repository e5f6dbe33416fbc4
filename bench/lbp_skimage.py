#!/usr/bin/python3
"""Baseline: scikit-image LBP (P=8, R=1) plus a 256-bin histogram on the same
synthetic A4 page as bench_lbp.cpp. Prints megapixels per second."""
import time

import numpy as np
from skimage.feature import local_binary_pattern

W, H = 2480, 3508


def make_page():
    rng = np.random.default_rng(42)
    y = np.arange(H)[:, None]
    x = np.arange(W)[None, :]
    ink = ((y // 40) % 2 == 1) & (((x // 7 + y // 5) % 5) == 0)
    base = np.where(ink, 30, 235)
    return (base + rng.integers(0, 20, size=(H, W))).astype(np.uint8)


def main():
    page = make_page()
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        codes = local_binary_pattern(page, P=8, R=1)
        hist = np.bincount(codes.astype(np.int64).ravel(), minlength=256)
        best = min(best, time.perf_counter() - t0)
    assert hist.sum() == W * H
    print(f"skimage_lbp_A4 {best * 1e3:.1f} ms {W * H / best / 1e6:.1f} MPix/s")


if __name__ == "__main__":
    main()
