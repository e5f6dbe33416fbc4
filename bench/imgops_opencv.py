#!/usr/bin/python3
"""Baseline of bench_imgops.cpp: OpenCV (one thread) on the same synthetic
A4 grey page. cv2.moments + cv2.warpPolar (linear, W x H output, out to the
farthest corner), cv2.moments alone, and cv2.reduce sums by row and by
column. With the CSV output of bench_imgops as argument, prints our time,
OpenCV's and the ratio side by side; without it, OpenCV's times alone."""
import csv
import math
import sys
import time

import cv2
import numpy as np

W, H = 2480, 3508


def make_page():
    y = np.arange(H, dtype=np.int64)[:, None]
    x = np.arange(W, dtype=np.int64)[None, :]
    ink = ((y // 40) % 2 == 1) & (((x // 7 + y // 5) % 5) == 0)
    noise = (x * 31 + y * 17 + (x * y) % 7) % 20
    return (np.where(ink, 30, 235) + noise).astype(np.uint8)


def best_time(fn, rounds=7, repeat=5):
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for _ in range(repeat):
            fn()
        best = min(best, (time.perf_counter() - t0) / repeat)
    return best * 1e3  # ms


def centroid_polar(page):
    m = cv2.moments(page)
    cx, cy = m["m10"] / m["m00"], m["m01"] / m["m00"]
    rmax = max(math.hypot(cx, cy), math.hypot(W - cx, cy), math.hypot(W - cx, H - cy), math.hypot(cx, H - cy))
    return cv2.warpPolar(page, (W, H), (cx, cy), rmax, cv2.INTER_LINEAR + cv2.WARP_POLAR_LINEAR)


def baselines(page):
    return {
        "BM_Centroid": ("cv2.moments", best_time(lambda: cv2.moments(page))),
        "BM_CentroidPolar": ("cv2.moments + cv2.warpPolar", best_time(lambda: centroid_polar(page))),
        "BM_ProfileRows": ("cv2.reduce(dim 1, sum)", best_time(lambda: cv2.reduce(page, 1, cv2.REDUCE_SUM, dtype=cv2.CV_32S))),
        "BM_ProfileColumns": ("cv2.reduce(dim 0, sum)", best_time(lambda: cv2.reduce(page, 0, cv2.REDUCE_SUM, dtype=cv2.CV_32S))),
    }


def ours(path):
    times = {}
    with open(path) as f:
        lines = [l for l in f if l.startswith("name,") or l.startswith('"BM_')]
    for row in csv.DictReader(lines):
        times[row["name"]] = float(row["real_time"])  # ms, as the benchmarks set
    return times


def main():
    cv2.setNumThreads(1)
    page = make_page()
    base = baselines(page)
    mine = ours(sys.argv[1]) if len(sys.argv) > 1 else {}
    print(f"{'operation':<20} {'ours ms':>9} {'OpenCV ms':>10} {'ratio':>6}  baseline")
    for name, (label, theirs) in base.items():
        if name in mine:
            print(f"{name:<20} {mine[name]:9.2f} {theirs:10.2f} {mine[name] / theirs:6.2f}  {label}")
        else:
            print(f"{name:<20} {'-':>9} {theirs:10.2f} {'-':>6}  {label}")


if __name__ == "__main__":
    main()
