"""Circular LBP against scikit-image, and the same numbers from Python, the
command line and Dask."""
import os
import subprocess

import numpy as np
import pytest

import qxfolio

METHODS = ["default", "ror", "uniform", "nri_uniform", "var"]
POINTS = [4, 8, 12, 16, 24]
RADII = [1, 1.5, 2, 3, 5]


def assert_same(got, expected, method):
    if method == "var":
        assert got.dtype == np.float64
        np.testing.assert_array_equal(np.isnan(got), np.isnan(expected))
        g, e = np.nan_to_num(got), np.nan_to_num(expected)
        assert np.all(np.abs(g - e) <= 1e-6 * np.maximum(1, np.abs(e)))
    else:
        assert got.dtype == np.uint32
        np.testing.assert_array_equal(got, expected.astype(np.uint64))


@pytest.fixture(scope="module")
def skimage_images():
    """Real images scikit-image ships: its textures, the camera, a scanned
    page and text. The camera goes in whole (coordinates up to 511 change
    the rounding of the mix); the others as crops, to keep the run short."""
    data = pytest.importorskip("skimage.data", reason="scikit-image is not installed")
    images = {"camera": data.camera()}
    for name in ["brick", "grass", "gravel", "page", "text"]:
        images[name] = getattr(data, name)()[:150, :170]
    return images


@pytest.mark.parametrize("method", METHODS)
def test_codes_equal_scikit_image_on_its_images(skimage_images, method):
    from skimage.feature import local_binary_pattern

    for name, image in skimage_images.items():
        for P in POINTS:
            for R in RADII:
                expected = local_binary_pattern(image, P, R, method)
                got = qxfolio.lbp_codes(image, P, R, method)
                assert got.shape == image.shape
                try:
                    assert_same(got, expected, method)
                except AssertionError:
                    pytest.fail(f"{name} P={P} R={R} {method} differs")


@pytest.mark.parametrize("shape", [(1, 1), (1, 9), (7, 1), (3, 3), (4, 6)])
def test_edge_sizes_equal_scikit_image(shape):
    pytest.importorskip("skimage", reason="scikit-image is not installed")
    from skimage.feature import local_binary_pattern

    rng = np.random.default_rng(sum(shape))
    image = rng.integers(0, 256, size=shape, dtype=np.uint8)
    image[0, 0] = 0  # a zero centre meets the zeros outside the image
    for method in METHODS:
        for P, R in [(8, 1), (12, 2.5), (24, 5), (4, 1.5)]:  # circles larger than the image
            assert_same(qxfolio.lbp_codes(image, P, R, method), local_binary_pattern(image, P, R, method), method)


def test_p32_gives_the_true_codes():
    image = np.random.default_rng(3).integers(0, 256, size=(20, 24), dtype=np.uint8)
    codes = qxfolio.lbp_codes(image, 32, 3, "default")
    assert codes.max() > 2**31  # beyond a signed 32-bit integer
    ror = qxfolio.lbp_codes(image, 32, 3, "ror")
    for c, r in zip(codes.ravel()[:50], ror.ravel()[:50]):
        c = int(c)
        assert int(r) == min(((c >> k) | (c << (32 - k))) & 0xFFFFFFFF for k in range(32))


def test_histograms_are_bincounts_of_the_codes_per_cell():
    image = np.random.default_rng(1).integers(0, 256, size=(37, 50), dtype=np.uint8)
    hist = qxfolio.lbp_histogram(image, scales=[(8, 1), (16, 2)], grid=(3, 2))
    expected = []
    for P, R in [(8, 1), (16, 2)]:
        codes = qxfolio.lbp_codes(image, P, R, "uniform")
        for gy in range(2):
            for gx in range(3):
                cell = codes[gy * 37 // 2:(gy + 1) * 37 // 2, gx * 50 // 3:(gx + 1) * 50 // 3]
                expected.append(np.bincount(cell.ravel(), minlength=P + 2))
    np.testing.assert_array_equal(hist, np.concatenate(expected))
    l1 = qxfolio.lbp_histogram(image, scales="8:1,16:2", grid="3x2", normalize="l1")
    np.testing.assert_allclose(l1.reshape(-1, 1).sum(), 12.0)
    var = qxfolio.lbp_histogram(image, method="var", var_bins=5, var_range=(0, 4000))
    values = qxfolio.lbp_codes(image, 8, 1, "var")
    np.testing.assert_array_equal(var, np.histogram(values[~np.isnan(values)], bins=5, range=(0, 4000))[0])


@pytest.mark.parametrize("kwargs", [
    dict(points=0), dict(points=33), dict(radius=0), dict(radius=float("nan")), dict(method="sobel"),
    dict(grid=(0, 1)), dict(grid=(300, 1)), dict(method="var"), dict(scales="8:1,x"),
    dict(scales=[(8, 1)], points=8), dict(normalize="l2"),
])
def test_bad_options_are_value_errors(kwargs):
    image = np.zeros((30, 50), dtype=np.uint8)
    with pytest.raises(ValueError):
        qxfolio.lbp_histogram(image, **kwargs)
    with pytest.raises(ValueError):
        qxfolio.lbp_features([], **kwargs)


def test_bad_code_arguments_are_value_errors():
    image = np.zeros((5, 5), dtype=np.uint8)
    for P, R, method in [(0, 1, "uniform"), (33, 1, "uniform"), (8, -1, "uniform"), (8, 1, "sobel")]:
        with pytest.raises(ValueError):
            qxfolio.lbp_codes(image, P, R, method)


OPTIONS = dict(scales="8:1,16:2,24:3", grid="2x2", normalize="l1")


def test_command_line_python_and_dask_agree(pages, tmp_path):
    paths = pages(6)
    X, errors = qxfolio.lbp_features(paths, size=48, **OPTIONS)
    assert errors == [] and X.dtype == np.float64
    assert X.shape == (6, qxfolio.lbp_feature_length(qxfolio.lbp_settings(48, **OPTIONS)))
    program = os.environ.get("QX_QXFOLIO")
    if program:
        matrix = tmp_path / "m.csv"
        subprocess.run([program, "lbp", "--size", "48", "--scales", "8:1,16:2,24:3", "--grid", "2x2",
                        "--normalize", "l1", "--matrix", str(matrix)] + paths, check=True)
        lines = matrix.read_text().splitlines()
        assert lines[0] == "# lbp " + qxfolio.lbp_settings(48, **OPTIONS)
        rows = {line.split(",")[0]: [float(v) for v in line.split(",")[1:]] for line in lines[1:]}
        np.testing.assert_array_equal(np.array([rows[p] for p in paths]), X)
    distributed = pytest.importorskip("distributed")
    from qxfolio import dask as qxdask

    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster):
        got, errors = qxdask.lbp_features(paths, size=48, partition_size=4, **OPTIONS)
    np.testing.assert_array_equal(got, X)
    assert errors == []
