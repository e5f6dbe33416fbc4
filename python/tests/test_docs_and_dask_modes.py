import inspect
import re

import numpy as np
import pytest

import qxfolio


def _own_text(obj):
    """The docstring without pybind11's signature line."""
    doc = inspect.getdoc(obj) or ""
    first, _, rest = doc.partition("\n")
    return rest.strip() if re.match(r"^\w+\(.*\)( -> .*)?$", first) else doc.strip()


def test_every_public_name_is_documented_and_version_is_set():
    assert re.fullmatch(r"\d+\.\d+\.\d+", qxfolio.__version__)
    names = [getattr(qxfolio, n) for n in qxfolio.__all__]
    members = [getattr(qxfolio.Image, n) for n in dir(qxfolio.Image) if not n.startswith("_")]
    undocumented = [getattr(o, "__name__", repr(o)) for o in names + members if len(_own_text(o)) < 20]
    assert undocumented == []
    for main in (qxfolio.load, qxfolio.lbp_features, qxfolio.Image.binarize, qxfolio.Image.erode):
        assert ">>>" in main.__doc__


def test_erode_and_dilate_treat_black_as_the_foreground():
    a = np.ones((9, 9), dtype=bool)  # white paper
    a[4, 4] = False                  # one black dot
    dot = qxfolio.from_array(a)
    grown = dot.dilate().to_array()
    assert (~grown).sum() == 5 and not grown[3, 4] and not grown[4, 3]
    assert dot.erode().to_array().all()
    skm = pytest.importorskip("skimage.morphology")
    page = np.random.default_rng(3).random((40, 40)) > 0.3
    inner = (slice(1, -1), slice(1, -1))  # the border differs by design
    img = qxfolio.from_array(page)
    np.testing.assert_array_equal(img.erode().to_array()[inner],
                                  skm.binary_dilation(page, skm.diamond(1))[inner])
    np.testing.assert_array_equal(img.dilate().to_array()[inner],
                                  skm.binary_erosion(page, skm.diamond(1))[inner])


def test_dask_helper_without_a_client_and_lazily(pages):
    dask = pytest.importorskip("dask")
    import qxfolio.dask

    paths = pages(23, broken=[4, 20])
    expected = qxfolio.lbp_features(paths, size=16)
    with dask.config.set(scheduler="threads"):
        X, errors = qxfolio.dask.lbp_features(paths, size=16, partition_size=5)
    np.testing.assert_array_equal(X, expected[0])
    assert errors == expected[1]

    lazy_X, lazy_errors = qxfolio.dask.lbp_features(paths, size=16, partition_size=5, lazy=True)
    assert lazy_X.shape == (23, 256) and lazy_X.dtype == np.int32
    assert lazy_X.chunks == ((5, 5, 5, 5, 3), (256,))
    X, errors = dask.compute(lazy_X, lazy_errors)
    np.testing.assert_array_equal(X, expected[0])
    assert errors == expected[1] and [e[0] for e in errors] == [4, 20]
    empty, none = qxfolio.dask.lbp_features([], lazy=True)
    assert empty.shape == (0, 256) and none.compute() == []
