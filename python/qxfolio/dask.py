"""LBP features of many files on a dask.distributed cluster.

Each task runs in a worker process that imports qxfolio and computes one
partition of the paths; the partitions come back in path order, so the result
equals ``qxfolio.lbp_features`` on one machine, failures included.

    from dask.distributed import Client, LocalCluster
    import qxfolio.dask
    with Client(LocalCluster(n_workers=2)) as client:
        X, errors = qxfolio.dask.lbp_features(paths)

For a cluster of several machines, connect the client to its scheduler
(``Client("tcp://scheduler:8786")``), or start one with dask-jobqueue
(``SLURMCluster``) or dask-kubernetes; the workers need qxfolio importable.
"""
import os

import numpy as np

__all__ = ["lbp_features"]


def _partition(paths, size, pages, dpi):
    # Runs on a worker. One thread per task: Dask already runs as many tasks
    # at once as the worker has threads, and the heavy work releases the GIL.
    import qxfolio

    return qxfolio.lbp_features(paths, size=size, jobs=1, pages=pages, dpi=dpi)


def lbp_features(paths, size=256, client=None, partition_size=64, pages="first", dpi=None):
    """The result of ``qxfolio.lbp_features`` (the same ``pages`` and
    ``dpi``), computed by the workers of ``client`` (the current client when
    None): (n x 256 int32 matrix, errors), or with ``pages="all"``
    (matrix, rows, errors) where rows names the (path, page) of each row.

    ``errors`` lists ``(index, path, code, message)`` for each row that
    failed; its row is zeros. ``partition_size`` paths make one task: large
    enough that the scheduler's per-task cost is small beside the work. With
    ``pages="all"`` a task takes every page of its files.
    """
    if pages not in ("first", "all"):
        raise ValueError("pages must be 'first' or 'all'")
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    if client is None:
        from distributed import get_client

        client = get_client()
    paths = [os.fspath(p) for p in paths]
    chunks = [paths[i:i + partition_size] for i in range(0, len(paths), partition_size)]
    all_pages = pages == "all"
    if not chunks:
        empty = np.zeros((0, 256), dtype=np.int32)
        return (empty, [], []) if all_pages else (empty, [])
    futures = client.map(_partition, chunks, size=size, pages=pages, dpi=dpi, pure=False)
    results = client.gather(futures)
    matrix = np.concatenate([r[0] for r in results], axis=0)
    rows, errors = [], []
    start = 0  # the first row of each partition: its files may have many pages
    for result in results:
        part_errors = result[-1]
        errors.extend((start + i, path, code, message) for i, path, code, message in part_errors)
        if all_pages:
            rows.extend(result[1])
        start += result[0].shape[0]
    return (matrix, rows, errors) if all_pages else (matrix, errors)
