"""LBP feature matrices of many files with any feature settings."""
from . import _qxfolio

__all__ = ["lbp_features"]


def lbp_features(paths, size=256, jobs=None, *, method=None, points=None, radius=None,
                 scales=None, grid=None, normalize=None, var_bins=None, var_range=None):
    """(matrix, errors) for the images at ``paths``, on ``jobs`` threads
    (every core when None), rows in the order of ``paths``.

    Without any of the options the rows are the 256 int32 counts of the 3x3
    histogram of each image resized to ``size`` x ``size``; any option selects
    circular LBP (defaults: method "uniform", points 8, radius 1) and float64
    rows. ``scales`` is a list of (P, R) pairs or a "P:R,P:R" string, ``grid``
    a (columns, rows) pair or "GxH", ``normalize`` "none", "l1" or a bool,
    ``var_range`` a (low, high) pair. ``errors`` lists (index, path, code,
    message) for each file that failed; its row is zeros. Bad options raise
    ValueError.
    """
    line = _qxfolio.lbp_settings(size, method=method, points=points, radius=radius, scales=scales,
                                 grid=grid, normalize=normalize, var_bins=var_bins, var_range=var_range)
    if line.split()[1] == "method=basic":
        return _qxfolio.lbp_features(paths, size=size, jobs=jobs)
    return _qxfolio._lbp_features_settings(paths, line, jobs)
