#!/usr/bin/python3
"""The JPEG rows of the speed table, measured side by side in one run: lbpfeat
and `qxfolio lbp` beside a decode-only libjpeg program (the floor: it decodes
into one reused row buffer and writes nothing) on the same files, and
`qxfolio lbp -j 1 / -j 2` beside lbpfeat on the 200 thumbnails. The commands
of a row are alternated so all see the same machine; each is printed as the
fastest and the median of its wall times, with the ratios of both, and the
ratio of the fastest processor times (user + system), which a busy machine
disturbs less."""
import glob
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def remove_outputs(folders):
    """Outputs of the last run go before each run (untimed): every run writes
    new files, as a first run over a collection does, rather than replacing
    files (which costs the file system freeing the old blocks)."""
    for folder in folders:
        for name in glob.glob(os.path.join(folder, "*_output_line.txt")):
            os.remove(name)


OUTPUT_FOLDERS = []


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(cmd, cwd):
    """Wall time and processor time (user + system) of one run."""
    remove_outputs(OUTPUT_FOLDERS)
    c0 = cpu_of_children()
    t0 = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0, cpu_of_children() - c0


def measure(commands, cwd, runs):
    """Per command: fastest and median wall time, fastest processor time."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, cmd in enumerate(commands):
            times[i].append(timed(cmd, cwd))
    return [(min(w for w, _ in t), statistics.median(w for w, _ in t), min(c for _, c in t)) for t in times]


def row(name, ours, base, base_name, goal):
    print(f"{name}: {ours[0] * 1e3:.1f} ms (median {ours[1] * 1e3:.1f}), {base_name} {base[0] * 1e3:.1f} ms "
          f"(median {base[1] * 1e3:.1f}); ratio {ours[0] / base[0]:.3f} (median {ours[1] / base[1]:.3f}; "
          f"processor time {ours[2] / base[2]:.3f}), goal {goal}")


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(os.environ.get("QX_BENCH_RUNS", "9"))
    lbpfeat = os.path.join(build, "lbpfeat")
    qxfolio = os.path.join(build, "qxfolio")
    decode = os.path.join(build, "bench", "jpeg_decode_only")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(here, "make_bench_pages.py"), tmp], check=True)
        work = os.path.join(tmp, "a", "b")  # lbpfeat's batch reads ../../data_singapore_256
        os.makedirs(work)
        thumbs = os.path.join(tmp, "data_singapore_256")
        batch = [os.path.join(thumbs, f"image_{i}.jpg") for i in range(1, 201)]
        a4 = os.path.join(tmp, "a4_colour.jpg")
        out = os.path.join(tmp, "out")
        OUTPUT_FOLDERS.extend([tmp, thumbs, out])

        t = measure([[decode, a4], [lbpfeat, a4, "256"], [qxfolio, "lbp", "--quiet", "--size", "256", "--out", out, a4],
                     [decode, "--memory", a4]], work, runs)
        row("lbpfeat, one A4 colour JPEG, N=256", t[1], t[0], "decode-only", "<= 1.10")
        row("qxfolio lbp, one A4 colour JPEG, N=256", t[2], t[0], "decode-only", "<= 1.10")
        # The lower floor: the same decode from the file read whole first.
        row("lbpfeat, one A4 colour JPEG, N=256", t[1], t[3], "decode-only from memory", "(lower floor)")
        row("qxfolio lbp, one A4 colour JPEG, N=256", t[2], t[3], "decode-only from memory", "(lower floor)")

        # The same page twenty times in one run: what a page costs once the
        # process has started and its buffers are reused.
        pages = os.path.join(tmp, "a4_pages")
        os.makedirs(pages)
        for i in range(20):
            os.link(a4, os.path.join(pages, f"page_{i:02d}.jpg"))
        OUTPUT_FOLDERS.append(pages)
        page_files = [os.path.join(pages, f"page_{i:02d}.jpg") for i in range(20)]
        t = measure([[decode] + page_files, [qxfolio, "lbp", "--quiet", "-j", "1", "--size", "256", pages],
                     [decode, "--memory"] + page_files], work, max(3, runs // 2))
        row("qxfolio lbp -j 1, 20 A4 colour JPEG pages in one run", t[1], t[0], "decode-only", "(batch)")
        row("qxfolio lbp -j 1, 20 A4 colour JPEG pages in one run", t[1], t[2], "decode-only from memory",
            "(lower floor)")

        t = measure([[decode] + batch, [lbpfeat, "256"],
                     [qxfolio, "lbp", "--quiet", "-j", "1", "--size", "256", "--out", out, thumbs],
                     [qxfolio, "lbp", "--quiet", "-j", "2", "--size", "256", "--out", out, thumbs],
                     [decode, "--memory"] + batch], work, runs)
        row("lbpfeat, 200 JPEG thumbnails 256x256", t[1], t[0], "decode-only", "<= 1.15")
        row("lbpfeat, 200 JPEG thumbnails 256x256", t[1], t[4], "decode-only from memory", "(lower floor)")
        row("qxfolio lbp -j 1, 200 thumbnails", t[2], t[1], "lbpfeat", "<= 1.02")
        print(f"qxfolio lbp -j 2 vs -j 1, 200 thumbnails: {t[3][0] * 1e3:.1f} ms (median {t[3][1] * 1e3:.1f}); "
              f"speed-up {t[2][0] / t[3][0]:.2f}x (median {t[2][1] / t[3][1]:.2f}x), goal >= 1.9x on 2 idle cores")

        # What two cores of this machine give at best: two independent
        # decode-only processes at once, against the same two one after the
        # other. Nothing is shared between them, so the ratio is the
        # machine's ceiling for any two-thread speed-up.
        def both(parallel):
            remove_outputs(OUTPUT_FOLDERS)
            t0 = time.perf_counter()
            if parallel:
                runs_at_once = [subprocess.Popen([decode] + batch, cwd=work, stdout=subprocess.DEVNULL)
                                for _ in range(2)]
                for p in runs_at_once:
                    p.wait()
            else:
                for _ in range(2):
                    subprocess.run([decode] + batch, cwd=work, check=True, stdout=subprocess.DEVNULL)
            return time.perf_counter() - t0
        serial, parallel = [], []
        for _ in range(runs):
            serial.append(both(False))
            parallel.append(both(True))
        print(f"this machine's two-core ceiling: two decode-only runs at once vs one after the other: "
              f"{min(serial) / min(parallel):.2f}x (median {statistics.median(serial) / statistics.median(parallel):.2f}x)")


if __name__ == "__main__":
    main()
