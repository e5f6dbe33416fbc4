#!/usr/bin/python3
"""Times the classifier verbs of qxfolio beside their peers, in the same run.

1. qxfolio cv on 2000 rows x 256 count features, 5 classes, 5 folds, a 6 x 6
   (C, gamma) grid, -j 1 and -j 2, beside scikit-learn's GridSearchCV over
   MinMaxScaler + SVC with n_jobs 1 and 2 on the very same folds (rebuilt
   here from the tool's seeded shuffle; the per-pair accuracies must agree).
   Both sides: libsvm's 200 MB kernel cache, shrinking on, eps 1e-3, and no
   refit on all rows at the end (cv does not train a final model).
2. qxfolio classify on 200 thumbnails beside qxfolio lbp on the same files.
3. qxfolio train --linear on 10^6 x 256 synthetic rows: time and peak
   memory, beside classifying the same file (reading it is most of that).
Every figure is given as wall and as CPU seconds (user + system, of the
process and its children): the machine is shared, and CPU time is what the
load distorts least. Ratios say which they use.
Usage: classify_bench.py BUILD_DIR [--rows N] (N: rows of part 3)."""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(cmd, **kw):
    """Wall and CPU seconds of one command."""
    c0, t0 = children_cpu(), time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t0, children_cpu() - c0


def summary(times):
    """Fastest and median of (wall, cpu) pairs, per column."""
    walls, cpus = sorted(t[0] for t in times), sorted(t[1] for t in times)
    return {"wall": walls[0], "wall_med": float(np.median(walls)), "cpu": cpus[0], "cpu_med": float(np.median(cpus))}


# scikit-learn's grid, run in a process of its own so that its CPU time,
# joblib's worker processes included, is counted like ours.
SKLEARN_GRID = r"""
import json, resource, sys, time
import numpy as np
from sklearn.model_selection import GridSearchCV, PredefinedSplit
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler
from sklearn.svm import SVC
d = np.load(sys.argv[1])
jobs = int(sys.argv[2])
search = GridSearchCV(Pipeline([("scale", MinMaxScaler()), ("svc", SVC(cache_size=200, shrinking=True, tol=1e-3))]),
                      {"svc__C": list(d["Cs"]), "svc__gamma": list(d["gammas"])},
                      cv=PredefinedSplit(d["folds"]), n_jobs=jobs, refit=False)
t0 = time.perf_counter()
search.fit(d["X"], d["y"])
wall = time.perf_counter() - t0
if jobs > 1:
    from joblib.externals.loky import get_reusable_executor
    get_reusable_executor().shutdown(wait=True)
print(json.dumps({"wall": wall, "scores": list(search.cv_results_["mean_test_score"])}))
"""


def run_measured(cmd):
    """Wall seconds, CPU seconds and peak resident memory (MB) of one command."""
    c0, t0 = children_cpu(), time.perf_counter()
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    wall, cpu = time.perf_counter() - t0, children_cpu() - c0
    return wall, cpu, float(out.stderr.strip().split("\n")[-1]) / 1024.0


def count_rows(rng, n, classes, features=256):
    """LBP-like rows: counts of 4096 codes drawn from overlapping per-class
    code distributions."""
    base = rng.dirichlet(np.full(features, 0.5))
    per_class = [0.7 * base + 0.3 * rng.dirichlet(np.full(features, 0.5)) for _ in range(classes)]
    y = np.arange(n) % classes
    X = np.stack([rng.multinomial(4096, per_class[k]) for k in y]).astype(np.float64)
    return X, y


def write_csv(path, X, y=None, labels=None):
    with open(path, "w") as f:
        for i, row in enumerate(X):
            f.write(f"r{i}.png," + ",".join(str(int(v)) for v in row) + "\n")
    if labels:
        with open(labels, "w") as f:
            f.write("".join(f"r{i}.png,c{k}\n" for i, k in enumerate(y)))


def qx_folds(y, folds, seed):
    """The tool's stratified folds: per class a Fisher-Yates shuffle with a
    32-bit Mersenne twister (numpy's legacy seeding is the same generator) and
    rejection sampling, rows dealt round the folds."""
    rs = np.random.RandomState(seed)

    def below(bound):
        limit = 0xFFFFFFFF - 0xFFFFFFFF % bound
        while True:
            v = int(rs.randint(0, 2**32, dtype=np.uint32))
            if v < limit:
                return v % bound

    fold_of = np.zeros(len(y), dtype=int)
    dealt = 0
    for k in np.unique(y):
        rows = list(np.flatnonzero(y == k))
        for i in range(len(rows), 1, -1):
            j = below(i)
            rows[i - 1], rows[j] = rows[j], rows[i - 1]
        for r in rows:
            fold_of[r] = dealt % folds
            dealt += 1
    return fold_of


def bench_cv(build, tmp, repeats=3):
    print("\n-- cv: 2000 rows x 256, 5 classes, 5 folds, 6 x 6 grid --")
    X, y = count_rows(np.random.default_rng(11), 2000, 5)
    csv, labels = os.path.join(tmp, "cv.csv"), os.path.join(tmp, "cv_labels.csv")
    write_csv(csv, X, y, labels)
    Cs = [2.0**k for k in range(-1, 11, 2)]
    gammas = [2.0**k for k in range(-9, 3, 2)]
    clist = ",".join(f"2^{k}" for k in range(-1, 11, 2))
    glist = ",".join(f"2^{k}" for k in range(-9, 3, 2))
    data = os.path.join(tmp, "cv.npz")
    np.savez(data, X=X, y=np.array([f"c{k}" for k in y]), folds=qx_folds(y, 5, 1), Cs=Cs, gammas=gammas)
    qx, sk, sk_scores = {}, {}, None
    for jobs in (1, 2):
        out = os.path.join(tmp, f"grid{jobs}.csv")
        qx[jobs] = summary([run([os.path.join(build, "qxfolio"), "cv", csv, "--labels", labels, "--folds", "5",
                                 "--seed", "1", "--C", clist, "--gamma", glist, "-j", str(jobs), "--out", out])
                            for _ in range(repeats)])
        # scikit-learn takes about a minute a run: one run each.
        c0 = children_cpu()
        result = subprocess.run(["/usr/bin/python3", "-c", SKLEARN_GRID, data, str(jobs)], check=True,
                                capture_output=True, text=True)
        cpu = children_cpu() - c0
        got = json.loads(result.stdout.strip().splitlines()[-1])
        sk[jobs] = {"wall": got["wall"], "cpu": cpu}
        sk_scores = got["scores"]
    ours = np.genfromtxt(os.path.join(tmp, "grid1.csv"), delimiter=",", skip_header=1)
    # scikit-learn orders its grid by sorted parameter names: C outer, gamma inner, as ours.
    diff = np.max(np.abs(np.array(sk_scores) - ours[:, 2]))
    for jobs in (1, 2):
        q, k = qx[jobs], sk[jobs]
        print(f"qxfolio cv -j{jobs} (fastest / median of {repeats}): wall {q['wall']:6.2f} / {q['wall_med']:6.2f} s, "
              f"CPU {q['cpu']:6.2f} / {q['cpu_med']:6.2f} s    scikit-learn n_jobs={jobs} (one run): "
              f"wall {k['wall']:6.2f} s, CPU {k['cpu']:6.2f} s")
        print(f"   scikit-learn / qxfolio, -j{jobs}: {k['wall'] / q['wall']:.2f}x wall, {k['cpu'] / q['cpu']:.2f}x CPU "
              f"(fastest; target >= 1)")
    print(f"qxfolio -j1 / -j2 wall: {qx[1]['wall'] / qx[2]['wall']:.2f}x fastest, "
          f"{qx[1]['wall_med'] / qx[2]['wall_med']:.2f}x median (target >= 1.8; a loaded machine pulls it down)")
    print(f"largest difference of a pair's mean accuracy vs scikit-learn: {diff:.4f}")


def bench_classify(build, tmp, repeats=7):
    print("\n-- classify vs lbp: 200 thumbnails 256x256 --")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "make_bench_pages.py"), tmp], check=True,
                   stdout=subprocess.DEVNULL)
    thumbs = os.path.join(tmp, "data_singapore_256")
    qxfolio = os.path.join(build, "qxfolio")
    matrix, labels, model = (os.path.join(tmp, n) for n in ("thumbs.csv", "thumbs_labels.csv", "thumbs.model"))
    run([qxfolio, "lbp", "--matrix", matrix, thumbs])
    with open(matrix) as f, open(labels, "w") as out:
        rows = [line.split(",", 1)[0] for line in f if not line.startswith("#")]
        out.write("".join(f"{p},k{i % 5}\n" for i, p in enumerate(rows)))
    run([qxfolio, "train", matrix, "--labels", labels, "-o", model])
    for jobs in ("1", "2"):
        lbp, classify = [], []
        for _ in range(repeats):  # interleaved, so both meet the same load
            lbp.append(run([qxfolio, "lbp", "-j", jobs, "--matrix", os.path.join(tmp, "m.csv"), thumbs]))
            classify.append(run([qxfolio, "classify", model, thumbs, "-j", jobs, "-o", os.path.join(tmp, "p.csv")]))
        a, b = summary(lbp), summary(classify)
        print(f"-j{jobs} (fastest / median of {repeats}): qxfolio lbp wall {a['wall']:.3f} / {a['wall_med']:.3f} s, "
              f"CPU {a['cpu']:.3f} / {a['cpu_med']:.3f} s   qxfolio classify wall {b['wall']:.3f} / "
              f"{b['wall_med']:.3f} s, CPU {b['cpu']:.3f} / {b['cpu_med']:.3f} s")
        print(f"   classify / lbp, -j{jobs}: {b['wall'] / a['wall']:.2f}x wall, {b['cpu'] / a['cpu']:.2f}x CPU (fastest), "
              f"{b['wall_med'] / a['wall_med']:.2f}x wall, {b['cpu_med'] / a['cpu_med']:.2f}x CPU (median); "
              f"target <= 1.1")


def write_big_csv(path, rows, features=256, chunk=50000):
    """Fixed-width synthetic count rows, written block by block with numpy."""
    rng = np.random.default_rng(5)
    centres = rng.integers(10, 90, size=(4, features))
    with open(path, "wb") as f:
        for start in range(0, rows, chunk):
            n = min(chunk, rows - start)
            k = np.arange(start, start + n) % 4
            v = np.clip(centres[k] + rng.integers(-30, 31, size=(n, features)), 0, 999)
            cells = np.empty((n, features, 4), dtype=np.uint8)
            cells[:, :, 0] = ord(",")
            cells[:, :, 1] = 48 + v // 100
            cells[:, :, 2] = 48 + v // 10 % 10
            cells[:, :, 3] = 48 + v % 10
            prefix = np.frombuffer(b"".join(b"r%08d.png" % i for i in range(start, start + n)), np.uint8)
            line = np.concatenate([prefix.reshape(n, 13), cells.reshape(n, -1),
                                   np.full((n, 1), ord("\n"), np.uint8)], axis=1)
            f.write(line.tobytes())
    return 4


def bench_linear(build, tmp, rows):
    print(f"\n-- train --linear: {rows} rows x 256 --")
    csv, labels, model = (os.path.join(tmp, n) for n in ("big.csv", "big_labels.csv", "big.model"))
    classes = write_big_csv(csv, rows)
    with open(labels, "w") as f:
        for start in range(0, rows, 100000):
            f.write("".join(f"r{i:08d}.png,c{i % classes}\n" for i in range(start, min(rows, start + 100000))))
    qxfolio = os.path.join(build, "qxfolio")
    # Minutes a run: one run each.
    train, train_cpu, peak = run_measured([qxfolio, "train", csv, "--labels", labels, "--linear", "-o", model])
    read, read_cpu, read_peak = run_measured([qxfolio, "classify", model, csv, "-o", os.path.join(tmp, "big_pred.csv")])
    print(f"qxfolio train --linear (one run): wall {train:6.1f} s, CPU {train_cpu:6.1f} s, peak {peak:6.0f} MB "
          f"(target: minutes, under 2048 MB)")
    print(f"   beside classify of the same file (one run): wall {read:6.1f} s, CPU {read_cpu:6.1f} s, "
          f"peak {read_peak:6.0f} MB; train / classify {train / read:.2f}x wall, {train_cpu / read_cpu:.2f}x CPU")


def main():
    build = os.path.abspath(sys.argv[1])
    rows = int(sys.argv[sys.argv.index("--rows") + 1]) if "--rows" in sys.argv else 1000000
    if not os.path.exists(os.path.join(build, "qxfolio")):
        print("qxfolio not built")
        return
    with tempfile.TemporaryDirectory() as tmp:
        bench_cv(build, tmp)
        bench_classify(build, tmp)
        bench_linear(build, tmp, rows)


if __name__ == "__main__":
    main()
