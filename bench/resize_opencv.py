#!/usr/bin/python3
"""Baseline: OpenCV bilinear resize (INTER_LINEAR, one thread) of the same
synthetic A4 page as bench_resize.cpp to 256 x 256 and 1024 x 1024. Prints
the best wall and CPU time per operation, like Google Benchmark's Time and
CPU columns."""
import time

import cv2
import numpy as np

W, H = 2480, 3508
SIDES = (256, 1024)


def make_page():
    y = np.arange(H, dtype=np.int64)[:, None]
    x = np.arange(W, dtype=np.int64)[None, :]
    ink = ((y // 40) % 2 == 1) & (((x // 7 + y // 5) % 5) == 0)
    noise = (x * 31 + y * 17 + (x * y) % 7) % 20
    return (np.where(ink, 30, 235) + noise).astype(np.uint8)


def best_time(page, side, clock, rounds=7, repeat=20):
    best = float("inf")
    for _ in range(rounds):
        t0 = clock()
        for _ in range(repeat):
            out = cv2.resize(page, (side, side), interpolation=cv2.INTER_LINEAR)
        best = min(best, (clock() - t0) / repeat)
    assert out.shape == (side, side)
    return best


def main():
    cv2.setNumThreads(1)
    page = make_page()
    for side in SIDES:
        wall = best_time(page, side, time.perf_counter)
        cpu = best_time(page, side, time.process_time)
        print(f"cv2_resize_A4_to_{side} {wall * 1e6:.1f} us (cpu {cpu * 1e6:.1f} us)")


if __name__ == "__main__":
    main()
