import numpy as np
import pytest

import qxfolio

distributed = pytest.importorskip("distributed")
import qxfolio.dask  # noqa: E402


def test_dask_result_equals_the_single_process_result(pages):
    paths = pages(300, broken=[7, 250])
    expected = qxfolio.lbp_features(paths, size=32)
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        got = qxfolio.dask.lbp_features(paths, size=32, partition_size=37)
        assert client.scheduler_info()["workers"]  # it really ran on the cluster
    np.testing.assert_array_equal(got[0], expected[0])
    assert got[1] == expected[1]
    assert [i for i, *_ in got[1]] == [7, 250]
