#!/usr/bin/env python3
"""Feature sets for timing svmeval against libsvm's own command-line tools.

  gen_svm_data.py make DIR [ROWS FEATURES CLASSES SEED]
      Writes, for svmeval: data.txt, class.txt, training.txt (half the rows,
      listed in shuffled order); for svm-train/svm-predict: train.svm and
      test.svm holding the same values as the same text, rows in ascending
      order (the order svmeval trains and predicts in), features numbered
      from 0 as svmeval numbers them; and gamma.txt, 1 / largest training label.

  gen_svm_data.py table TEST_FILE PREDICTIONS CLASSES
      Prints the row-normalised confusion table of svm-predict's output in
      svmeval's tmp.txt layout, so that the two runs can be compared.
"""
import os
import random
import sys


def make(out_dir, rows=5000, features=256, classes=5, seed=4):
    rng = random.Random(seed)
    # Each class is a centre in [0, 1]^F; rows scatter around their centre
    # widely enough that the classes overlap a little and training has work.
    centres = [[rng.random() for _ in range(features)] for _ in range(classes)]
    labels = [1 + i % classes for i in range(rows)]
    rng.shuffle(labels)
    matrix = [["%.6f" % (centres[c - 1][j] + rng.gauss(0.0, 0.25)) for j in range(features)]
              for c in labels]
    training = sorted(rng.sample(range(rows), rows // 2))
    in_training = set(training)

    def path(name):
        return os.path.join(out_dir, name)

    with open(path("data.txt"), "w") as f:
        f.write("%d\t%d\n" % (rows, features))
        for row in matrix:
            f.write(" ".join(row) + "\n")
    with open(path("class.txt"), "w") as f:
        f.write("".join("%d\n" % c for c in labels))
    shuffled = training[:]
    rng.shuffle(shuffled)
    with open(path("training.txt"), "w") as f:
        f.write("%d\n" % len(shuffled) + "".join("%d\n" % i for i in shuffled))

    def svm_line(i):
        return "%d %s\n" % (labels[i], " ".join("%d:%s" % (j, v) for j, v in enumerate(matrix[i])))

    with open(path("train.svm"), "w") as f:
        f.writelines(svm_line(i) for i in training)
    with open(path("test.svm"), "w") as f:
        f.writelines(svm_line(i) for i in range(rows) if i not in in_training)
    with open(path("gamma.txt"), "w") as f:
        f.write(repr(1.0 / max(labels[i] for i in training)) + "\n")


def table(test_file, predictions_file, classes):
    with open(test_file) as f:
        actual = [int(line.split(None, 1)[0]) for line in f]
    with open(predictions_file) as f:
        predicted = [int(float(line)) for line in f]
    counts = [[0] * classes for _ in range(classes)]
    for a, p in zip(actual, predicted):
        counts[a - 1][p - 1] += 1
    for row in counts:
        total = sum(row)
        print("\t".join("%4.4f" % (c / total) if total else "nan" for c in row))


def main(argv):
    if len(argv) >= 3 and argv[1] == "make":
        make(argv[2], *(int(a) for a in argv[3:7]))
    elif len(argv) == 5 and argv[1] == "table":
        table(argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
