"""LBP feature matrices of many files with any feature settings."""
from . import _qxfolio

__all__ = ["lbp_features"]


def lbp_features(paths, size=256, jobs=None, *, method=None, points=None, radius=None,
                 scales=None, grid=None, normalize=None, var_bins=None, var_range=None, flatten=True,
                 pages="first", dpi=None):
    """LBP features of many image files on several threads.

    Each file is loaded, brought to grey and resized to ``size`` x ``size``.
    Without any feature option a row is the 256 int32 counts of the 3x3
    histogram, exactly what lbpfeat writes; any option selects circular LBP
    (defaults: method "uniform", points 8, radius 1) and float64 rows.

    Args:
        paths (sequence of str or os.PathLike): the image files.
        size (int): side of the square each image is resized to.
        jobs (int or None): worker threads (None: every core).
        method (str): "default", "ror", "uniform", "nri_uniform" or "var".
        points (int), radius (float): one scale (P, R).
        scales (list of (P, R) or str): several scales ("8:1,16:2"),
            histograms concatenated in this order.
        grid ((columns, rows) or str): one histogram per cell ("2x2").
        normalize ("none", "l1" or bool): L1 per histogram.
        var_bins (int), var_range ((low, high)): the var histogram.
        flatten (bool): composite pages with alpha onto white (see load()).
        pages (str): "first" (a row per file) or "all" (a row per page of
            each file; the workers split pages).
        dpi (float or None): rendering resolution of PDF pages (default 150).

    Returns:
        tuple: ``(X, errors)``; ``X`` an (n x features) array in the order of
        ``paths`` (zeros for a file that failed), ``errors`` a list of
        ``(index, path, code, message)``. With ``pages="all"``:
        ``(X, rows, errors)``, rows naming the ``(path, page)`` of each row.

    Raises:
        ValueError: bad options (an unknown method, P outside 1..32, R <= 0,
            a grid of no cells, var without var_bins, ...).

    Example:
        >>> X, errors = qxfolio.lbp_features(paths)                       # 256 counts
        >>> X, errors = qxfolio.lbp_features(paths, scales="8:1,16:2,24:3", normalize="l1")
    """
    line = _qxfolio.lbp_settings(size, method=method, points=points, radius=radius, scales=scales,
                                 grid=grid, normalize=normalize, var_bins=var_bins, var_range=var_range)
    if line.split()[1] == "method=basic":
        return _qxfolio.lbp_features(paths, size=size, jobs=jobs, flatten=flatten, pages=pages, dpi=dpi)
    return _qxfolio._lbp_features_settings(paths, line, jobs, flatten, pages, dpi)
