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


def _partition(paths, size, options):
    # Runs on a worker. One thread per task: Dask already runs as many tasks
    # at once as the worker has threads, and the heavy work releases the GIL.
    import qxfolio

    return qxfolio.lbp_features(paths, size=size, jobs=1, **options)


def lbp_features(paths, size=256, client=None, partition_size=64, **options):
    """The (matrix, errors) of ``qxfolio.lbp_features``, computed by the
    workers of ``client`` (the current client when None). ``options`` are
    those of ``qxfolio.lbp_features`` (method, points, radius, scales, grid,
    normalize, var_bins, var_range): none gives n x 256 int32 counts, any
    the float64 circular LBP features.

    ``errors`` lists ``(index, path, code, message)`` for each file that
    failed; its row is zeros. ``partition_size`` paths make one task: large
    enough that the scheduler's per-task cost is small beside the work.
    """
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    import qxfolio

    # Checks the options here, before any task starts, and sizes an empty result.
    settings = qxfolio.lbp_settings(size, **options)
    basic = settings.split()[1] == "method=basic"
    width = 256 if basic else qxfolio.lbp_feature_length(settings)
    if client is None:
        from distributed import get_client

        client = get_client()
    paths = [os.fspath(p) for p in paths]
    chunks = [paths[i:i + partition_size] for i in range(0, len(paths), partition_size)]
    if not chunks:
        return np.zeros((0, width), dtype=np.int32 if basic else np.float64), []
    futures = client.map(_partition, chunks, size=size, options=options, pure=False)
    results = client.gather(futures)
    matrix = np.concatenate([r[0] for r in results], axis=0)
    errors = []
    for start, (_, part_errors) in zip(range(0, len(paths), partition_size), results):
        errors.extend((start + i, path, code, message) for i, path, code, message in part_errors)
    return matrix, errors
