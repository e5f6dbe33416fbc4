#!/usr/bin/python3
"""Times the Python module's feature job beside lbpfeat and beside the same
pipeline in scikit-image, and the Dask path on two local workers beside one,
all in the same run. Usage: python_bench.py <build dir>"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

BUILD = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(BUILD, "python"))
import qxfolio  # noqa: E402
import qxfolio.dask  # noqa: E402


def best_of(runs, fn):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def skimage_features(paths, size):
    from skimage.feature import local_binary_pattern
    from skimage.io import imread
    from skimage.transform import resize

    out = np.zeros((len(paths), 256), dtype=np.int64)
    for i, path in enumerate(paths):
        img = imread(path)
        grey = img.mean(axis=2) if img.ndim == 3 else img
        small = resize(grey, (size, size), order=1, preserve_range=True, anti_aliasing=False)
        codes = local_binary_pattern(small, P=8, R=1)[1:-1, 1:-1]
        out[i] = np.bincount(codes.astype(np.int64).ravel(), minlength=256)
    return out


def dask_time(paths, workers, partition_size):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None)
    with cluster, Client(cluster) as client:
        client.run(lambda: __import__("qxfolio"))  # import once per worker before timing
        qxfolio.dask.lbp_features(paths[:partition_size], 256)
        t = best_of(3, lambda: qxfolio.dask.lbp_features(paths, 256, partition_size=partition_size))
        n = 400
        overhead = best_of(3, lambda: client.gather(client.map(lambda x: x, range(n), pure=False))) / n
    return t, overhead


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(here, "make_bench_pages.py"), tmp], check=True)
        work = os.path.join(tmp, "a", "b")  # lbpfeat's batch reads ../../data_singapore_256
        os.makedirs(work)
        paths = [os.path.join(tmp, "data_singapore_256", f"image_{i}.jpg") for i in range(1, 201)]
        lbpfeat = os.path.join(BUILD, "lbpfeat")

        t_lbpfeat = best_of(5, lambda: subprocess.run([lbpfeat, "256"], cwd=work, check=True))
        t_one = best_of(5, lambda: qxfolio.lbp_features(paths, 256, jobs=1))
        t_all = best_of(5, lambda: qxfolio.lbp_features(paths, 256))
        t_sk = best_of(1, lambda: skimage_features(paths, 256))
        print(f"qxfolio.lbp_features 200 thumbnails, jobs=1: {t_one * 1e3:.1f} ms; "
              f"lbpfeat: {t_lbpfeat * 1e3:.1f} ms; ratio {t_one / t_lbpfeat:.2f} (target <= 1.1)")
        print(f"qxfolio.lbp_features 200 thumbnails, every core: {t_all * 1e3:.1f} ms")
        print(f"scikit-image pipeline 200 thumbnails: {t_sk * 1e3:.0f} ms; "
              f"qxfolio jobs=1 is {t_sk / t_one:.0f}x faster (target >= 30)")

        many = paths * 10
        t1, over1 = dask_time(many, 1, 100)
        t2, over2 = dask_time(many, 2, 100)
        print(f"Dask 2000 thumbnails: 1 worker {t1 * 1e3:.0f} ms, 2 workers {t2 * 1e3:.0f} ms; "
              f"speed-up {t1 / t2:.2f} (target >= 1.6)")
        print(f"Dask scheduler overhead per task: {over1 * 1e6:.0f} us (1 worker), "
              f"{over2 * 1e6:.0f} us (2 workers)")


if __name__ == "__main__":
    main()
