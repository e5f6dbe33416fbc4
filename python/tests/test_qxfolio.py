import os
import subprocess

import numpy as np
import pytest

import qxfolio
from conftest import page


def test_array_views_share_memory_with_the_image():
    grey = qxfolio.from_array(page(1, colour=False))
    view = np.asarray(grey)
    assert view.shape == (48, 40) and view.dtype == np.uint8 and not view.flags.owndata
    view[3, 5] = 7
    assert grey.to_array()[3, 5] == 7

    colour = qxfolio.from_array(page(2))
    rgb = colour.to_array()
    assert rgb.shape == (48, 40, 3)
    rgb[0, 0] = (1, 2, 3)
    assert tuple(np.asarray(colour)[0, 0]) == (1, 2, 3)
    del colour  # the view keeps the image's memory alive
    assert tuple(rgb[0, 0]) == (1, 2, 3)


@pytest.mark.parametrize("array", [
    page(3, colour=False),
    page(4),
    np.arange(7 * 13, dtype=np.uint8).reshape(7, 13),
    np.arange(5 * 9, dtype=np.uint16).reshape(5, 9).astype(np.uint8)[:, ::2],  # not contiguous
    np.array([[True, False, True] * 4, [False] * 12]),
])
def test_from_array_round_trips(array):
    image = qxfolio.from_array(array)
    assert (image.height, image.width) == array.shape[:2]
    assert image.depth == {np.dtype(bool): 1}.get(array.dtype, 24 if array.ndim == 3 else 8)
    np.testing.assert_array_equal(image.to_array(), array)


def test_save_and_load_from_path_and_bytes(tmp_path):
    a = page(5, colour=False)
    path = tmp_path / "p.jpg"
    qxfolio.from_array(a).save(path)
    from_path = qxfolio.load(path)
    from_bytes = qxfolio.load(path.read_bytes())
    assert qxfolio.page_count(str(path)) == 1
    np.testing.assert_array_equal(from_path.to_array(), from_bytes.to_array())
    assert np.abs(from_path.to_array().astype(int) - a).max() < 40  # lossy, but the same page


@pytest.mark.parametrize("action, code", [
    (lambda: qxfolio.load(b"not an image"), 11),
    (lambda: qxfolio.from_array(page(6)).lbp_histogram(), 7),
    (lambda: qxfolio.from_array(page(6, colour=False)).resize(0, 5), 11),
    (lambda: qxfolio.from_array(page(6, colour=False)).binarize(threshold=300), 7),
])
def test_errors_carry_the_library_code(action, code):
    with pytest.raises(qxfolio.QxError) as raised:
        action()
    assert raised.value.code == code and raised.value.message


def test_operations_return_new_images():
    image = qxfolio.from_array(page(7))
    grey = image.grey()
    assert (grey.depth, image.depth) == (8, 24)
    binary = grey.binarize(threshold=128)
    assert binary.depth == 1
    np.testing.assert_array_equal(binary.to_array(), grey.to_array() >= 128)
    assert grey.resize(20, 10).to_array().shape == (10, 20)
    assert binary.erode().depth == 1 and binary.dilate(2).depth == 1
    for method in ("niblack", "sauvola", "wolf", "modified"):
        assert grey.binarize(method, k=0.2, global_stats=False).depth == 1
    with pytest.raises(ValueError):
        grey.binarize("otsu")
    hist = grey.resize(32, 32).lbp_histogram()
    assert hist.dtype == np.int32 and hist.shape == (256,) and hist.sum() == 30 * 30


def test_lbp_features_equal_the_histograms_lbpfeat_writes(pages):
    paths = pages(6, broken=[4])
    matrix, errors = qxfolio.lbp_features(paths, size=64, jobs=3)
    assert matrix.shape == (6, 256) and matrix.dtype == np.int32
    assert [(i, p) for i, p, _, _ in errors] == [(4, paths[4])]
    assert not matrix[4].any()
    lbpfeat = os.environ["QX_LBPFEAT"]
    for i, path in enumerate(paths):
        if i == 4:
            continue
        subprocess.run([lbpfeat, path, "64"], check=True)
        with open(path + "_output_line.txt") as f:
            expected = [int(v) for v in f.read().split(",") if v]
        assert matrix[i].tolist() == expected


def test_lbp_features_do_not_depend_on_jobs(pages):
    paths = pages(20, broken=[0, 13])
    serial = qxfolio.lbp_features(paths, size=32, jobs=1)
    parallel = qxfolio.lbp_features(paths, size=32)
    np.testing.assert_array_equal(serial[0], parallel[0])
    assert serial[1] == parallel[1]
