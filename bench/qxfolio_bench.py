#!/usr/bin/python3
"""Times `qxfolio lbp` beside lbpfeat on the same files, in the same run: the
200 thumbnails (256 x 256) and 20 A4 colour pages (2480 x 3508), N = 256.
Rows: lbpfeat (its batch for the thumbnails, one run per page for the A4
pages), qxfolio lbp -j 1 and -j 2, and GNU parallel running lbpfeat per file
on 2 jobs. Prints each best-of-N time and the ratios."""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def timed(cmd, cwd):
    t0 = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def best(commands, cwd, runs):
    """Best time of each command, the commands alternated so all see the same machine."""
    times = [float("inf")] * len(commands)
    for _ in range(runs):
        for i, cmd in enumerate(commands):
            times[i] = min(times[i], timed(cmd, cwd))
    return times


def main():
    build = os.path.abspath(sys.argv[1])
    lbpfeat = os.path.join(build, "lbpfeat")
    qxfolio = os.path.join(build, "qxfolio")
    here = os.path.dirname(os.path.abspath(__file__))
    parallel = shutil.which("parallel")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(here, "make_bench_pages.py"), tmp], check=True)
        work = os.path.join(tmp, "a", "b")  # lbpfeat's batch reads ../../data_singapore_256
        os.makedirs(work)
        thumbs = os.path.join(tmp, "data_singapore_256")
        pages = os.path.join(tmp, "a4")
        os.makedirs(pages)
        for i in range(1, 21):
            shutil.copy(os.path.join(tmp, "a4_colour.jpg"), os.path.join(pages, f"page_{i:02d}.jpg"))
        page_files = sorted(os.path.join(pages, f) for f in os.listdir(pages))
        thumb_files = [os.path.join(thumbs, f"image_{i}.jpg") for i in range(1, 201)]

        sets = [
            ("200 thumbnails 256x256", [lbpfeat, "256"], thumbs, thumb_files, 7),
            ("20 A4 colour pages", ["/bin/sh", "-c", " ".join(f"'{lbpfeat}' '{p}' 256 &&" for p in page_files) + " true"],
             pages, page_files, 3),
        ]
        for name, lbpfeat_cmd, folder, files, runs in sets:
            commands = [lbpfeat_cmd,
                        [qxfolio, "lbp", "-j", "1", "--size", "256", folder],
                        [qxfolio, "lbp", "-j", "2", "--size", "256", folder]]
            if parallel:
                commands.append([parallel, "-j", "2", lbpfeat, "{}", "256", ":::"] + files)
            t = best(commands, work, runs)
            print(f"qxfolio lbp, {name}, N=256:")
            print(f"  lbpfeat            {t[0] * 1e3:8.1f} ms")
            print(f"  qxfolio lbp -j 1   {t[1] * 1e3:8.1f} ms   ratio to lbpfeat {t[1] / t[0]:.3f} (goal <= 1.05)")
            print(f"  qxfolio lbp -j 2   {t[2] * 1e3:8.1f} ms   speed-up over -j 1 {t[1] / t[2]:.2f}x (goal >= 1.8)")
            if parallel:
                print(f"  parallel -j 2 lbpfeat per file {t[3] * 1e3:8.1f} ms   ratio qxfolio -j 2 / parallel "
                      f"{t[2] / t[3]:.2f}")
            else:
                print("  GNU parallel not installed (bash scripts/install-deps.sh --bench)")


if __name__ == "__main__":
    main()
