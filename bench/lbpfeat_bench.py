#!/usr/bin/python3
"""Times lbpfeat beside a decode-only libjpeg program on the same files, in
the same run: the 200-image batch of 256 x 256 pages, and one 2480 x 3508
colour page. Prints each best-of-N time and the ratio."""
import os
import subprocess
import sys
import tempfile
import time


def timed(cmd, cwd):
    t0 = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    build = os.path.abspath(sys.argv[1])
    lbpfeat = os.path.join(build, "lbpfeat")
    decode = os.path.join(build, "bench", "jpeg_decode_only")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(here, "make_bench_pages.py"), tmp], check=True)
        work = os.path.join(tmp, "a", "b")  # the batch reads ../../data_singapore_256
        os.makedirs(work)
        batch = [os.path.join(tmp, "data_singapore_256", f"image_{i}.jpg") for i in range(1, 201)]
        a4 = os.path.join(tmp, "a4_colour.jpg")
        rows = [
            ("batch 200 x 256x256, N=256", [lbpfeat, "256"], [decode] + batch, 7),
            ("A4 colour page, N=256", [lbpfeat, a4, "256"], [decode, a4], 7),
        ]
        for name, ours, base, runs in rows:
            # Alternate the two so both see the same machine state; keep the best.
            t_base = t_ours = float("inf")
            for _ in range(runs):
                t_base = min(t_base, timed(base, work))
                t_ours = min(t_ours, timed(ours, work))
            print(f"lbpfeat {name}: {t_ours * 1e3:.1f} ms, decode-only {t_base * 1e3:.1f} ms, "
                  f"ratio {t_ours / t_base:.2f}")


if __name__ == "__main__":
    main()
