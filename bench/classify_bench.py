#!/usr/bin/python3
"""Times the classifier verbs of qxfolio beside their peers, in the same run.

1. qxfolio cv on 2000 rows x 256 count features, 5 classes, 5 folds, a 6 x 6
   (C, gamma) grid, -j 1 and -j 2, beside scikit-learn's GridSearchCV over
   MinMaxScaler + SVC with n_jobs 1 and 2 on the very same folds (rebuilt
   here from the tool's seeded shuffle; the per-pair accuracies must agree).
2. qxfolio classify on 200 thumbnails beside qxfolio lbp on the same files.
3. qxfolio train --linear on 10^6 x 256 synthetic rows: time and peak
   memory, beside reading the same file alone (classify of a one-row model
   would read it too; the floor is parsing).
Usage: classify_bench.py BUILD_DIR [--rows N] (N: rows of part 3)."""
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np


def run(cmd, **kw):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t0


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_measured(cmd):
    """Wall time and peak resident memory (MB) of one command."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return float(out.stderr.strip().split("\n")[-1]) / 1024.0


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


def bench_cv(build, tmp):
    from sklearn.model_selection import GridSearchCV, PredefinedSplit
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import MinMaxScaler
    from sklearn.svm import SVC

    print("\n-- cv: 2000 rows x 256, 5 classes, 5 folds, 6 x 6 grid --")
    X, y = count_rows(np.random.default_rng(11), 2000, 5)
    csv, labels = os.path.join(tmp, "cv.csv"), os.path.join(tmp, "cv_labels.csv")
    write_csv(csv, X, y, labels)
    Cs = [2.0**k for k in range(-1, 11, 2)]
    gammas = [2.0**k for k in range(-9, 3, 2)]
    clist = ",".join(f"2^{k}" for k in range(-1, 11, 2))
    glist = ",".join(f"2^{k}" for k in range(-9, 3, 2))
    qx, qx_cpu = {}, {}
    for jobs in (1, 2):
        out = os.path.join(tmp, f"grid{jobs}.csv")
        c0 = children_cpu()
        qx[jobs] = run([os.path.join(build, "qxfolio"), "cv", csv, "--labels", labels, "--folds", "5", "--seed", "1",
                        "--C", clist, "--gamma", glist, "-j", str(jobs), "--out", out])
        qx_cpu[jobs] = children_cpu() - c0
    ours = np.genfromtxt(os.path.join(tmp, "grid1.csv"), delimiter=",", skip_header=1)
    split = PredefinedSplit(qx_folds(y, 5, 1))
    sk = {}
    for jobs in (1, 2):
        search = GridSearchCV(Pipeline([("scale", MinMaxScaler()), ("svc", SVC())]),
                              {"svc__C": Cs, "svc__gamma": gammas}, cv=split, n_jobs=jobs)
        t0, c0 = time.perf_counter(), time.process_time()
        search.fit(X, np.array([f"c{k}" for k in y]))
        sk[jobs] = time.perf_counter() - t0
        if jobs == 1:
            sk_cpu = time.process_time() - c0
    # scikit-learn orders its grid by sorted parameter names: C outer, gamma inner, as ours.
    diff = np.max(np.abs(search.cv_results_["mean_test_score"] - ours[:, 2]))
    print(f"qxfolio cv -j1  {qx[1]:8.2f} s    scikit-learn GridSearchCV n_jobs=1  {sk[1]:8.2f} s    "
          f"ratio {sk[1] / qx[1]:.2f}x")
    print(f"qxfolio cv -j2  {qx[2]:8.2f} s    scikit-learn GridSearchCV n_jobs=2  {sk[2]:8.2f} s    "
          f"ratio {sk[2] / qx[2]:.2f}x")
    # On a shared machine wall times swing with the load; CPU seconds do not.
    print(f"CPU seconds, one job: qxfolio {qx_cpu[1]:.2f}  scikit-learn {sk_cpu:.2f}  ratio {sk_cpu / qx_cpu[1]:.2f}x")
    print(f"qxfolio -j1 / -j2: {qx[1] / qx[2]:.2f}x (target >= 1.8)   "
          f"largest difference of a pair's mean accuracy vs scikit-learn: {diff:.4f}")


def bench_classify(build, tmp):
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
        lbp = classify = float("inf")
        for _ in range(5):
            lbp = min(lbp, run([qxfolio, "lbp", "-j", jobs, "--matrix", os.path.join(tmp, "m.csv"), thumbs]))
            classify = min(classify, run([qxfolio, "classify", model, thumbs, "-j", jobs, "-o",
                                          os.path.join(tmp, "p.csv")]))
        print(f"-j{jobs}: qxfolio lbp {lbp:6.3f} s   qxfolio classify {classify:6.3f} s   "
              f"ratio {classify / lbp:.2f}x (target <= 1.1)")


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
    t0 = time.perf_counter()
    peak = run_measured([qxfolio, "train", csv, "--labels", labels, "--linear", "-o", model])
    train = time.perf_counter() - t0
    # The floor: reading the same rows and applying a model to them.
    t0 = time.perf_counter()
    read_peak = run_measured([qxfolio, "classify", model, csv, "-o", os.path.join(tmp, "big_pred.csv")])
    read = time.perf_counter() - t0
    print(f"qxfolio train --linear  {train:8.1f} s  peak {peak:7.0f} MB    "
          f"(classify of the same file: {read:6.1f} s, peak {read_peak:6.0f} MB; train/classify {train / read:.2f}x)")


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
