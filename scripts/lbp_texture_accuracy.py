#!/usr/bin/python3
"""Which LBP features tell textures apart: 5-fold cross-validated accuracy of
an RBF SVM (scikit-learn) on 64 x 64 patches of scikit-image's texture images
(brick, grass, gravel; one class each), the patches cut from the image
rotated by 0, 30, 60 and 90 degrees, so rotation invariance counts.

Usage: lbp_texture_accuracy.py [<build dir> [<patch side>]]
(the Python module in <build>/python; patch side 64 unless given: smaller
patches make the three classes harder to tell apart).
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "python"))

import qxfolio  # noqa: E402
from skimage import data  # noqa: E402
from skimage.transform import rotate  # noqa: E402
from sklearn.model_selection import StratifiedKFold, cross_val_score  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.svm import SVC  # noqa: E402

PATCH = int(sys.argv[2]) if len(sys.argv) > 2 else 64
ANGLES = [0, 30, 60, 90]
CLASSES = ["brick", "grass", "gravel"]

FEATURES = {
    "3x3 histogram, 256 bins (lbpfeat)": None,
    "uniform P=8 R=1": dict(points=8, radius=1),
    "uniform 8:1,16:2,24:3": dict(scales="8:1,16:2,24:3"),
    "uniform 8:1,16:2,24:3, grid 2x2": dict(scales="8:1,16:2,24:3", grid=(2, 2)),
}


def patches(image):
    """64 x 64 patches of the image at each angle, taken only from the
    middle square that stays inside the picture whatever the rotation."""
    out = []
    side = image.shape[0]
    inner = int(side / np.sqrt(2)) // PATCH * PATCH
    start = (side - inner) // 2
    for angle in ANGLES:
        turned = rotate(image, angle, order=1, preserve_range=True).round().astype(np.uint8)
        middle = turned[start:start + inner, start:start + inner]
        for y in range(0, inner, PATCH):
            for x in range(0, inner, PATCH):
                out.append(np.ascontiguousarray(middle[y:y + PATCH, x:x + PATCH]))
    return out


def feature(patch, options):
    if options is None:
        h = qxfolio.from_array(patch).lbp_histogram().astype(np.float64)
        return h / h.sum()
    return qxfolio.lbp_histogram(patch, normalize="l1", **options)


def main():
    samples, labels = [], []
    for k, name in enumerate(CLASSES):
        image = getattr(data, name)()
        for p in patches(image):  # noqa: B007
            samples.append(p)
            labels.append(k)
    labels = np.array(labels)
    print(f"{len(samples)} patches of {PATCH} x {PATCH} ({', '.join(CLASSES)}; angles {ANGLES}), "
          "RBF SVM, 5-fold stratified CV (seed 0)")
    folds = StratifiedKFold(n_splits=5, shuffle=True, random_state=0)
    for title, options in FEATURES.items():
        t0 = time.perf_counter()
        X = np.array([feature(p, options) for p in samples])
        seconds = time.perf_counter() - t0
        model = make_pipeline(StandardScaler(), SVC(kernel="rbf", C=10, gamma="scale"))
        scores = cross_val_score(model, X, labels, cv=folds)
        print(f"{title:<36} {X.shape[1]:>4} values  accuracy {scores.mean() * 100:5.1f} % "
              f"(+- {scores.std() * 100:.1f})  features {seconds * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
