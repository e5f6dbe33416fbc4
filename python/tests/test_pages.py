"""Documents of several pages: load a page at a resolution, count pages,
and LBP rows per page, in one process and on a Dask cluster."""
import os
import shutil

import numpy as np
import pytest

import qxfolio

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
TWO_PAGES = os.path.join(ROOT, "tests", "imageio", "data", "two.pdf")
THREE_PAGES = os.path.join(ROOT, "fuzz", "seeds", "tiff", "three_pages.tif")
SNIPPET = os.path.join(ROOT, "samples", "snippet_256.jpg")


def test_pdf_page_at_a_resolution_from_path_and_bytes():
    with open(TWO_PAGES, "rb") as f:
        data = f.read()
    assert qxfolio.page_count(TWO_PAGES) == 2
    assert qxfolio.page_count(data) == 2
    page = qxfolio.load(TWO_PAGES, page=2, dpi=72)
    assert (page.width, page.height, page.depth) == (150, 113, 24)
    assert page.resolution == (72.0, 72.0)
    np.testing.assert_array_equal(qxfolio.load(data, page=2, dpi=72).to_array(), page.to_array())
    assert qxfolio.load(TWO_PAGES).width == 375  # page 1 at the default 150 dpi
    with pytest.raises(qxfolio.QxError) as error:
        qxfolio.load(TWO_PAGES, page=3)
    assert error.value.code == 8
    with pytest.raises(ValueError):
        qxfolio.load(TWO_PAGES, dpi=0)


def test_lbp_rows_name_each_page(tmp_path):
    paths = [TWO_PAGES, THREE_PAGES, SNIPPET]
    matrix, rows, errors = qxfolio.lbp_features(paths, size=32, pages="all", dpi=50, jobs=2)
    assert errors == []
    assert rows == [(TWO_PAGES, 1), (TWO_PAGES, 2), (THREE_PAGES, 1), (THREE_PAGES, 2), (THREE_PAGES, 3),
                    (SNIPPET, 1)]
    assert matrix.shape == (6, 256)
    # Page 1 of each file is the row the default (first page) gives.
    first, first_errors = qxfolio.lbp_features(paths, size=32, dpi=50)
    assert first_errors == []
    np.testing.assert_array_equal(matrix[[0, 2, 5]], first)
    # Failures name their row.
    broken = tmp_path / "broken.pdf"
    broken.write_bytes(b"%PDF-1.4 nothing else")
    _, rows, errors = qxfolio.lbp_features([str(broken), TWO_PAGES], size=16, pages="all", dpi=30)
    assert rows[0] == (str(broken), 1)
    assert [(i, path) for i, path, _, _ in errors] == [(0, str(broken))]
    with pytest.raises(ValueError):
        qxfolio.lbp_features(paths, pages="some")


def test_dask_pages_equal_the_single_process_result(tmp_path):
    distributed = pytest.importorskip("distributed")
    import qxfolio.dask

    paths = []
    for i in range(5):
        for source in (TWO_PAGES, THREE_PAGES):
            target = tmp_path / f"{i}_{os.path.basename(source)}"
            shutil.copy(source, target)
            paths.append(str(target))
    expected = qxfolio.lbp_features(paths, size=16, pages="all", dpi=30)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster):
        got = qxfolio.dask.lbp_features(paths, size=16, partition_size=3, pages="all", dpi=30)
    np.testing.assert_array_equal(got[0], expected[0])
    assert got[1] == expected[1]
    assert got[2] == expected[2]
