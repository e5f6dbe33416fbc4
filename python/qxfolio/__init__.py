"""Document images as numpy arrays, binarization and LBP texture features.

    >>> import qxfolio
    >>> page = qxfolio.load("scan.tif")            # or bytes, page=2
    >>> a = page.to_array()                         # H x W (x 3) uint8 view
    >>> h = page.grey().resize(256, 256).lbp_histogram()
    >>> X, errors = qxfolio.lbp_features(paths)     # every core

Errors of the library are ``qxfolio.QxError`` with ``.code`` and ``.message``.
In 1-bit images black ink is the foreground (False in arrays, True is white
paper): ``erode`` shrinks and ``dilate`` grows the black strokes.
``qxfolio.dask`` computes ``lbp_features`` with Dask (with or without a
cluster, or lazily as a dask.array).
A file that cannot be read raises ``QxFileNotFoundError`` (missing) or
``QxFileError``: both are ``QxError`` and ``OSError`` (``FileNotFoundError``).
"""
from ._version import __version__  # noqa: F401
from ._qxfolio import (  # noqa: F401
    Image,
    QxError,
    QxFileError,
    QxFileNotFoundError,
    from_array,
    lbp_features,
    load,
    max_pixels,
    page_count,
    set_max_pixels,
)

__all__ = ["Image", "QxError", "QxFileError", "QxFileNotFoundError", "from_array", "lbp_features", "load",
           "max_pixels", "page_count", "set_max_pixels"]
