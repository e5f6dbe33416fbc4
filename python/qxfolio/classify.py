"""A support-vector classifier whose model file the ``qxfolio`` command reads.

    >>> clf = qxfolio.Classifier(C=8, gamma="scale").fit(X, y)
    >>> clf.predict(X_new)
    >>> clf.save("pages.model")          # qxfolio classify pages.model scans/
    >>> clf = qxfolio.load_model("pages.model")

It keeps scikit-learn's estimator conventions (constructor arguments stored
unchanged, ``get_params``/``set_params``, learned attributes ending in ``_``)
so it works in ``GridSearchCV`` and ``Pipeline``, without needing
scikit-learn itself.
"""
import numbers

import numpy as np

from ._qxfolio import _ClassModel

_PARAMS = ("C", "gamma", "kernel", "scale", "probability", "features")


class Classifier:
    """RBF (libsvm) or linear support-vector classifier (kept as a liblinear model).

    C: penalty of misclassified rows. gamma: RBF width, a positive number or
    "scale" (1 / (features x variance of the scaled rows)). kernel: "rbf" or
    "linear". scale: map each feature to 0..1 by the training rows' min and
    max (stored in the model). probability: RBF only, fit class
    probabilities (``predict_proba``). features: how the features were made,
    as the model file records it (e.g. "lbp size=256 method=basic"), so the
    command line can classify images with the model; None: feature rows only.
    """

    _estimator_type = "classifier"

    def __init__(self, C=1.0, gamma="scale", kernel="rbf", scale=True, probability=False, features=None):
        self.C = C
        self.gamma = gamma
        self.kernel = kernel
        self.scale = scale
        self.probability = probability
        self.features = features

    # -- scikit-learn's estimator protocol ---------------------------------
    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in _PARAMS}

    def set_params(self, **params):
        for name, value in params.items():
            if name not in _PARAMS:
                raise ValueError(f"Invalid parameter {name!r} for Classifier; valid: {', '.join(_PARAMS)}")
            setattr(self, name, value)
        return self

    def __repr__(self):
        changed = {k: v for k, v in self.get_params().items() if v != Classifier().get_params()[k]}
        return "Classifier(" + ", ".join(f"{k}={v!r}" for k, v in changed.items()) + ")"

    def _gamma_value(self):
        if isinstance(self.gamma, str):
            if self.gamma != "scale":
                raise ValueError(f"gamma must be 'scale' or a positive number, not {self.gamma!r}")
            return 0.0
        if not isinstance(self.gamma, numbers.Real) or not self.gamma > 0:
            raise ValueError(f"gamma must be 'scale' or a positive number, not {self.gamma!r}")
        return float(self.gamma)

    def fit(self, X, y):
        X = _rows(X)
        y = np.asarray(y)
        if y.ndim != 1 or len(y) != len(X):
            raise ValueError(f"y must hold one label per row of X ({len(X)} rows)")
        if self.kernel not in ("rbf", "linear"):
            raise ValueError(f"kernel must be 'rbf' or 'linear', not {self.kernel!r}")
        classes, index = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError("fit needs rows of at least two classes")
        names = [str(c) for c in classes]
        if len(set(names)) != len(names):
            raise ValueError("two labels have the same text; the model file could not tell them apart")
        model = _ClassModel.train(X, index.astype(np.int32), names, self.kernel, float(self.C),
                                  self._gamma_value() if self.kernel == "rbf" else 0.0,
                                  bool(self.scale), bool(self.probability))
        model.label_kind = {"i": "integer", "u": "integer", "f": "real"}.get(classes.dtype.kind, "text")
        if self.features is not None:
            model.features = str(self.features)
        self._adopt(model, classes)
        return self

    def _adopt(self, model, classes):
        self._model = model
        self.classes_ = classes
        self.n_features_in_ = model.feature_length
        self.gamma_ = model.gamma

    def _fitted(self):
        model = getattr(self, "_model", None)
        if model is None:
            raise _not_fitted()
        return model

    def predict(self, X):
        index = self._fitted().predict(_rows(X))
        return self.classes_[index]

    def decision_function(self, X):
        """RBF: one column per class pair (i, j), i < j in ``classes_`` order,
        positive for i; with two classes a single value, positive for
        ``classes_[1]`` (scikit-learn's convention). Linear: one column per
        class (one value, positive for ``classes_[1]``, with two classes)."""
        model = self._fitted()
        if model.probability:
            raise AttributeError("a model with probability=True gives predict_proba, not decision_function")
        s = model.scores(_rows(X))
        return -s[:, 0] if s.shape[1] == 1 else s

    def predict_proba(self, X):
        model = self._fitted()
        if not model.probability:
            raise AttributeError("predict_proba needs probability=True")
        return model.scores(_rows(X))

    def score(self, X, y):
        return float(np.mean(self.predict(X) == np.asarray(y)))

    def save(self, path):
        """Writes the model file that ``qxfolio classify`` reads."""
        self._fitted().save(path)

    # Pickling (joblib workers) carries the model as its file text.
    def __getstate__(self):
        state = dict(self.__dict__)
        if "_model" in state:
            state["_model"] = state["_model"].to_text()
        return state

    def __setstate__(self, state):
        if "_model" in state:
            state["_model"] = _ClassModel.from_text(state["_model"])
        self.__dict__.update(state)


def load_model(path):
    """A fitted Classifier from a model file (written by ``qxfolio train`` or
    ``Classifier.save``). Labels come back as numbers when the model was
    trained on numbers."""
    model = _ClassModel.load(path)
    kind = {"integer": np.int64, "real": np.float64}.get(model.label_kind)
    classes = np.array(model.class_names if kind is None else [kind(n) for n in model.class_names])
    clf = Classifier(C=model.C, gamma=model.gamma if model.kernel == "rbf" else "scale", kernel=model.kernel,
                     scale=model.scaled, probability=model.probability,
                     features=None if model.features == "none" else model.features)
    clf._adopt(model, classes)
    return clf


def _rows(X):
    X = np.asarray(X, dtype=np.float64)
    if X.ndim != 2:
        raise ValueError(f"X must be a 2-d array (rows x features), not {X.ndim}-d")
    return np.ascontiguousarray(X)


def _not_fitted():
    try:
        from sklearn.exceptions import NotFittedError
        return NotFittedError("this Classifier is not fitted yet; call fit first")
    except ImportError:
        return AttributeError("this Classifier is not fitted yet; call fit first")
