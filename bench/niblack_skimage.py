#!/usr/bin/python3
"""Baselines: scikit-image threshold_niblack and threshold_sauvola (window
31; k = 0.5 for both, which in scikit-image's signs is the mean - 0.5 sd
threshold of the other Niblack runs and the usual Sauvola setting) and the
comparison page > threshold on the A4 grey page of bench_niblack_pnm.cpp.
Prints the fastest and the median of five runs of each, in milliseconds of
the thread's CPU time (other work on a shared machine does not count)."""
import time

import numpy as np
from skimage.filters import threshold_niblack, threshold_sauvola

W, H = 2480, 3508


def make_grey_page():
    y = np.arange(H, dtype=np.int64)[:, None]
    x = np.arange(W, dtype=np.int64)[None, :]
    ink = ((y // 40) % 2 == 1) & (((x // 7 + y // 5) % 5) == 0)
    return (np.where(ink, 30, 220) + (x * 31 + y * 17) % 30).astype(np.uint8)


def time_runs(threshold, page, runs=5):
    times = []
    for _ in range(runs):
        t0 = time.thread_time()
        binary = page > threshold(page, window_size=31, k=0.5)
        times.append(time.thread_time() - t0)
    assert binary.shape == (H, W)
    times.sort()
    return times[0] * 1e3, times[len(times) // 2] * 1e3


def main():
    page = make_grey_page()
    for name, threshold in (("niblack", threshold_niblack), ("sauvola", threshold_sauvola)):
        fastest, median = time_runs(threshold, page)
        print(f"skimage_threshold_{name}_A4 {fastest:.2f} {median:.2f} ms")


if __name__ == "__main__":
    main()
