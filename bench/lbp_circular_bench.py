#!/usr/bin/python3
"""Circular LBP codes plus histogram on a 2480 x 3508 grey page: qxfolio
(one thread) beside scikit-image local_binary_pattern + numpy.bincount
(numpy.histogram for var) in the same run. Prints both times, the speed-up
and the Mpixels/s of each. Times are the CPU time of the calling thread
(both sides run on it alone), so a machine shared with other work does not
skew the ratio; the best of several runs counts.
Usage: lbp_circular_bench.py <build dir>"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build-bench", "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import qxfolio  # noqa: E402
from lbp_skimage import H, W, make_page  # noqa: E402

try:
    from skimage.feature import local_binary_pattern
except ImportError:
    local_binary_pattern = None

VAR_BINS, VAR_RANGE = 16, (0.0, 16256.25)
CONFIGS = [("uniform", 8, 1), ("nri_uniform", 8, 2), ("uniform", 16, 2), ("uniform", 24, 3), ("var", 8, 1)]
TARGET = {8: 50, 16: 20, 24: 20}


def best_of(runs, fn):
    best = float("inf")
    for _ in range(runs):
        t0 = time.thread_time()
        out = fn()
        best = min(best, time.thread_time() - t0)
    return best, out


def ours(page, method, P, R):
    if method == "var":
        return qxfolio.lbp_histogram(page, method="var", points=P, radius=R, var_bins=VAR_BINS,
                                     var_range=VAR_RANGE)
    return qxfolio.lbp_histogram(page, method=method, points=P, radius=R)


def peer(page, method, P, R):
    codes = local_binary_pattern(page, P, R, method)
    if method == "var":
        return np.histogram(codes[~np.isnan(codes)], bins=VAR_BINS, range=VAR_RANGE)[0]
    bins = P + 2 if method == "uniform" else P * (P - 1) + 3
    return np.bincount(codes.astype(np.int64).ravel(), minlength=bins)


def main():
    page = make_page()
    mpix = W * H / 1e6
    print(f"{'method':<12} {'P':>2} {'R':>3}  {'qxfolio':>10} {'MPix/s':>7}  {'skimage':>10} {'MPix/s':>7}  speed-up")
    for method, P, R in CONFIGS:
        t_ours, h_ours = best_of(5, lambda: ours(page, method, P, R))
        if local_binary_pattern is None:
            print(f"{method:<12} {P:>2} {R:>3}  {t_ours * 1e3:8.1f} ms {mpix / t_ours:7.1f}  (scikit-image absent)")
            continue
        t_peer, h_peer = best_of(2, lambda: peer(page, method, P, R))
        same = np.array_equal(np.asarray(h_ours, dtype=np.int64), np.asarray(h_peer, dtype=np.int64))
        target = TARGET.get(P, 0) if method != "var" else TARGET[8]
        print(f"{method:<12} {P:>2} {R:>3}  {t_ours * 1e3:8.1f} ms {mpix / t_ours:7.1f}  "
              f"{t_peer * 1e3:8.0f} ms {mpix / t_peer:7.2f}  {t_peer / t_ours:6.1f}x "
              f"(target {target}x){'' if same else '  HISTOGRAMS DIFFER'}")


if __name__ == "__main__":
    main()
