"""LBP features of many files with Dask: on a cluster, on one machine, or lazily.

Each task computes one partition of the paths (``partition_size`` files) with
``qxfolio.lbp_features``; the partitions come back in path order, so the result
equals ``qxfolio.lbp_features`` on one machine, failures included.

Without a ``Client`` the tasks run on Dask's default scheduler (threads of this
process; the heavy work releases the GIL)::

    import qxfolio.dask
    X, errors = qxfolio.dask.lbp_features(paths)

On a dask.distributed cluster, create a client first (it becomes the current
one) or pass it::

    from dask.distributed import Client, LocalCluster
    with Client(LocalCluster(n_workers=2)) as client:
        X, errors = qxfolio.dask.lbp_features(paths)

For a cluster of several machines, connect the client to its scheduler
(``Client("tcp://scheduler:8786")``), or start one with dask-jobqueue
(``SLURMCluster``) or dask-kubernetes; the workers need qxfolio importable.

To go on in Dask, ask for a lazy array (one chunk per partition)::

    X, errors = qxfolio.dask.lbp_features(paths, lazy=True)
    means = X.mean(axis=0).compute()
"""
import os

import numpy as np

__all__ = ["lbp_features"]


def _partition(paths, size, options):
    # Runs on a worker. One thread per task: Dask already runs as many tasks
    # at once as it has threads, and the heavy work releases the GIL.
    import qxfolio

    return qxfolio.lbp_features(paths, size=size, jobs=1, **options)


def _merge_errors(results, starts):
    # Partition-local error indices made global, in path order.
    errors = []
    for start, (_, part_errors) in zip(starts, results):
        errors.extend((start + i, path, code, message) for i, path, code, message in part_errors)
    return errors


def _matrix(result):
    return result[0]


def lbp_features(paths, size=256, client=None, partition_size=64, lazy=False, **options):
    """LBP features of many image files, computed by Dask.

    The same result as ``qxfolio.lbp_features(paths, size, **options)``: a row
    per path in path order (zeros for a file that failed) and the list of
    failures.

    Args:
        paths (sequence of str or os.PathLike): the image files.
        size (int): side of the square each image is resized to.
        client (distributed.Client or None): where the tasks run. None: the
            current client when one exists, else Dask's default scheduler
            (no distributed installation needed).
        partition_size (int): paths per task; large enough that the
            scheduler's per-task cost is small beside the work.
        lazy (bool): return Dask objects instead of computing: ``X`` a
            dask.array with one chunk of rows per partition, and ``errors`` a
            dask.delayed list. Compute them together
            (``dask.compute(X, errors)``) so each partition runs once.
            ``client`` is not used then: the graph runs where it is computed.
        **options: those of ``qxfolio.lbp_features`` (method, points, radius,
            scales, grid, normalize, var_bins, var_range, flatten, pages,
            dpi). Without feature options the rows are the 256 int32 counts;
            any of them selects the float64 circular LBP features. With
            ``pages="all"`` each page is a row and the result is
            ``(X, rows, errors)``, rows naming the (path, page) of each row
            (not with ``lazy``).

    Returns:
        tuple: ``(X, errors)``; ``X`` an (n x features) numpy array (or
        dask.array when lazy), ``errors`` a list of ``(index, path, code,
        message)`` for each file that failed.

    Raises:
        ValueError: partition_size below 1, or bad feature options (checked
            before any task starts).

    Example:
        >>> import qxfolio.dask
        >>> X, errors = qxfolio.dask.lbp_features(paths, size=128)
        >>> X.shape
        (1000, 256)
    """
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    import qxfolio

    feature_options = {k: v for k, v in options.items() if k not in ("flatten", "pages", "dpi")}
    pages = options.get("pages", "first")
    if pages not in ("first", "all"):
        raise ValueError("pages must be 'first' or 'all'")
    all_pages = pages == "all"
    if all_pages and lazy:
        raise ValueError("lazy=True needs pages='first': the page count of a partition is known only once it ran")
    settings = qxfolio.lbp_settings(size, **feature_options)
    basic = settings.split()[1] == "method=basic"
    width = 256 if basic else qxfolio.lbp_feature_length(settings)
    dtype = np.int32 if basic else np.float64
    paths = [os.fspath(p) for p in paths]
    starts = list(range(0, len(paths), partition_size))
    chunks = [paths[s:s + partition_size] for s in starts]
    if lazy:
        return _lazy(chunks, starts, size, options, width, dtype)
    if not chunks:
        empty = np.zeros((0, width), dtype=dtype)
        return (empty, [], []) if all_pages else (empty, [])
    if client is None:
        client = _current_client()
    if client is not None:
        results = client.gather(client.map(_partition, chunks, size=size, options=options, pure=False))
    else:
        import dask

        results = dask.compute(*[dask.delayed(_partition, pure=False)(chunk, size, options) for chunk in chunks])
    matrix = np.concatenate([r[0] for r in results], axis=0)
    if not all_pages:
        return matrix, _merge_errors(results, starts)
    rows, errors = [], []
    start = 0  # the first row of each partition: its files may have many pages
    for part_matrix, part_rows, part_errors in results:
        errors.extend((start + i, path, code, message) for i, path, code, message in part_errors)
        rows.extend(part_rows)
        start += part_matrix.shape[0]
    return matrix, rows, errors


def _current_client():
    # The current distributed client, or None without one (or without the
    # distributed package): then Dask's default scheduler runs the tasks.
    try:
        from distributed import get_client
    except ImportError:
        return None
    try:
        return get_client()
    except ValueError:
        return None


def _lazy(chunks, starts, size, options, width, dtype):
    import dask
    import dask.array as da

    if not chunks:
        return da.zeros((0, width), dtype=dtype), dask.delayed([])
    parts = [dask.delayed(_partition, pure=False)(chunk, size, options) for chunk in chunks]
    blocks = [da.from_delayed(dask.delayed(_matrix)(part), shape=(len(chunk), width), dtype=dtype)
              for part, chunk in zip(parts, chunks)]
    return da.concatenate(blocks, axis=0), dask.delayed(_merge_errors)(parts, starts)
