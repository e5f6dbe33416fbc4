"""qxfolio.Classifier: the same answers as scikit-learn's SVC on the same
arrays, its estimator conventions, and model files shared with the command
line."""
import os
import pickle
import subprocess

import numpy as np
import pytest

import qxfolio

sklearn = pytest.importorskip("sklearn", reason="scikit-learn (python3-sklearn) is not installed")
from sklearn.datasets import load_digits  # noqa: E402
from sklearn.model_selection import GridSearchCV, train_test_split  # noqa: E402
from sklearn.pipeline import Pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.svm import SVC, LinearSVC  # noqa: E402


def minmax(train, *others):
    """The scaling the model fits, done in numpy with the same arithmetic."""
    lo, hi = train.min(axis=0), train.max(axis=0)
    span = hi - lo
    safe = np.where(span > 0, span, 1.0)
    return [np.where(span > 0, (a - lo) / safe, 0.0) for a in (train,) + others]


@pytest.fixture(scope="module")
def digits():
    d = load_digits()
    return train_test_split(d.data, d.target, test_size=0.3, random_state=0, stratify=d.target)


@pytest.fixture(scope="module")
def textures():
    """LBP histograms (the library's own) of 32 x 32 patches cut from four
    texture photographs, one class each."""
    data = pytest.importorskip("skimage.data", reason="scikit-image (python3-skimage) is not installed")
    X, y = [], []
    for name in ("brick", "grass", "gravel", "camera"):
        picture = getattr(data, name)()
        for r in range(0, 512, 32):
            for c in range(0, 512, 64):
                patch = np.ascontiguousarray(picture[r:r + 32, c:c + 32])
                X.append(qxfolio.from_array(patch).lbp_histogram())
                y.append(name)
    return train_test_split(np.array(X, dtype=np.float64), np.array(y), test_size=0.4, random_state=1, stratify=y)


@pytest.mark.parametrize("data", ["digits", "textures"])
@pytest.mark.parametrize("C,gamma", [(1.0, "scale"), (10.0, 0.05), (0.5, 2.0)])
def test_predictions_equal_svc_on_the_same_arrays(request, data, C, gamma):
    Xtr, Xte, ytr, yte = request.getfixturevalue(data)
    Str, Ste = minmax(Xtr, Xte)
    ours = qxfolio.Classifier(C=C, gamma=gamma, scale=False).fit(Str, ytr)
    theirs = SVC(C=C, gamma=gamma).fit(Str, ytr)
    np.testing.assert_array_equal(ours.predict(Ste), theirs.predict(Ste))
    # Scaling inside the model is the same min/max scaling.
    scaled = qxfolio.Classifier(C=C, gamma=gamma).fit(Xtr, ytr)
    np.testing.assert_array_equal(scaled.predict(Xte), theirs.predict(Ste))
    if gamma == "scale":
        assert ours.score(Ste, yte) > 0.8


def test_linear_accuracy_within_a_point_of_linearsvc(digits, textures):
    for Xtr, Xte, ytr, yte in (digits, textures):
        Str, Ste = minmax(Xtr, Xte)
        ours = qxfolio.Classifier(kernel="linear").fit(Xtr, ytr).score(Xte, yte)
        theirs = LinearSVC().fit(Str, ytr).score(Ste, yte)
        assert abs(ours - theirs) <= 0.01, (ours, theirs)


def test_binary_decision_follows_sklearn_sign(digits):
    Xtr, Xte, ytr, _ = digits
    keep = ytr < 2
    Str, Ste = minmax(Xtr[keep], Xte)
    ours = qxfolio.Classifier(C=2.0, scale=False).fit(Str, ytr[keep])
    theirs = SVC(C=2.0).fit(Str, ytr[keep])
    np.testing.assert_allclose(ours.decision_function(Ste), theirs.decision_function(Ste), rtol=1e-6, atol=1e-6)


def test_works_in_gridsearchcv_pipeline_and_pickle(digits):
    Xtr, Xte, ytr, yte = digits
    search = GridSearchCV(qxfolio.Classifier(), {"C": [1, 10], "gamma": ["scale", 0.01]}, cv=3)
    search.fit(Xtr, ytr)
    assert search.best_params_["C"] in (1, 10)
    assert search.score(Xte, yte) > 0.9
    pipe = Pipeline([("std", StandardScaler()), ("svm", qxfolio.Classifier(scale=False))]).fit(Xtr, ytr)
    assert pipe.score(Xte, yte) > 0.9
    fitted = search.best_estimator_
    again = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(again.predict(Xte), fitted.predict(Xte))
    clf = qxfolio.Classifier(C=3, gamma=0.5)
    assert clf.get_params() == {"C": 3, "gamma": 0.5, "kernel": "rbf", "scale": True, "probability": False,
                                "features": None}
    assert clf.set_params(C=5) is clf and clf.C == 5
    with pytest.raises(ValueError):
        clf.set_params(nu=0.5)


def test_labels_come_back_as_given_also_from_a_file(tmp_path, digits):
    Xtr, Xte, ytr, _ = digits
    for labels in (ytr, np.array(["even", "odd"])[ytr % 2], ytr.astype(float) / 2):
        clf = qxfolio.Classifier(C=4).fit(Xtr, labels)
        predicted = clf.predict(Xte)
        assert predicted.dtype.kind == np.asarray(labels).dtype.kind
        clf.save(tmp_path / "m.model")
        loaded = qxfolio.load_model(tmp_path / "m.model")
        np.testing.assert_array_equal(loaded.predict(Xte), predicted)
        np.testing.assert_array_equal(loaded.classes_, clf.classes_)


def test_bad_input_raises():
    X = np.arange(12.0).reshape(4, 3)
    with pytest.raises(ValueError, match="two classes"):
        qxfolio.Classifier().fit(X, [1, 1, 1, 1])
    with pytest.raises(ValueError, match="one label per row"):
        qxfolio.Classifier().fit(X, [1, 2])
    with pytest.raises(ValueError, match="kernel"):
        qxfolio.Classifier(kernel="poly").fit(X, [1, 2, 1, 2])
    clf = qxfolio.Classifier().fit(X, [1, 2, 1, 2])
    with pytest.raises(qxfolio.QxError, match="2 features where the model expects 3"):
        clf.predict(X[:, :2])
    with pytest.raises(qxfolio.QxError):
        qxfolio.Classifier().fit(np.where(X > 5, np.nan, X), [1, 2, 1, 2])
    with pytest.raises(Exception, match="not fitted"):
        qxfolio.Classifier().predict(X)


def qxfolio_program():
    program = os.environ.get("QX_QXFOLIO")
    if not program or not os.path.exists(program):
        pytest.skip("the qxfolio program is not built (QX_QXFOLIO)")
    return program


def write_matrix(path, X, names):
    with open(path, "w") as f:
        for name, row in zip(names, X):
            f.write(name + "," + ",".join(repr(float(v)) for v in row) + "\n")


def read_predictions(text):
    lines = text.strip().split("\n")
    assert lines[0] == "path,label"
    return [line.split(",")[1] for line in lines[1:]]


def test_model_files_round_trip_with_the_command_line(tmp_path, textures):
    program = qxfolio_program()
    Xtr, Xte, ytr, _ = textures
    names = [f"patch{i}.png" for i in range(len(Xte))]
    write_matrix(tmp_path / "test.csv", Xte, names)
    # Python -> command line.
    clf = qxfolio.Classifier(C=8).fit(Xtr, ytr)
    clf.save(tmp_path / "py.model")
    out = subprocess.run([program, "classify", str(tmp_path / "py.model"), str(tmp_path / "test.csv")],
                         capture_output=True, text=True, check=True).stdout
    assert read_predictions(out) == list(clf.predict(Xte))
    # Command line -> Python.
    write_matrix(tmp_path / "train.csv", Xtr, [f"t{i}.png" for i in range(len(Xtr))])
    with open(tmp_path / "labels.csv", "w") as f:
        f.write("".join(f"t{i}.png,{label}\n" for i, label in enumerate(ytr)))
    for extra in ([], ["--linear"]):
        subprocess.run([program, "train", str(tmp_path / "train.csv"), "--labels", str(tmp_path / "labels.csv"),
                        "--C", "8", "-o", str(tmp_path / "cli.model")] + extra,
                       capture_output=True, text=True, check=True)
        loaded = qxfolio.load_model(tmp_path / "cli.model")
        out = subprocess.run([program, "classify", str(tmp_path / "cli.model"), str(tmp_path / "test.csv")],
                             capture_output=True, text=True, check=True).stdout
        assert read_predictions(out) == list(loaded.predict(Xte))
        assert loaded.kernel == ("linear" if extra else "rbf")
