"""Document images as numpy arrays, binarization and LBP texture features.

    >>> import qxfolio
    >>> page = qxfolio.load("scan.tif")            # or bytes, page=2
    >>> a = page.to_array()                         # H x W (x 3) uint8 view
    >>> h = page.grey().resize(256, 256).lbp_histogram()
    >>> X, errors = qxfolio.lbp_features(paths)     # every core
    >>> codes = qxfolio.lbp_codes(a, 8, 1.0, "uniform")
    >>> X, errors = qxfolio.lbp_features(paths, scales="8:1,16:2", grid=(2, 2))

    >>> clf = qxfolio.Classifier(C=8).fit(X, y)     # qxfolio classify reads
    >>> clf.save("pages.model")                     # this model file
    >>> X, rows, errors = qxfolio.lbp_features(pdfs, pages="all", dpi=150)
    ...                                             # rows: (path, page) per row

PDF pages are rendered at ``dpi`` (150 by default) by ``load`` and
``lbp_features``; ``page_count`` counts the pages of any multi-page file.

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
    lbp_codes,
    lbp_feature_length,
    lbp_histogram,
    lbp_settings,
    load,
    max_pixels,
    page_count,
    set_max_pixels,
)
from .classify import Classifier, load_model  # noqa: F401
from .lbp import lbp_features  # noqa: F401

__all__ = ["Classifier", "Image", "QxError", "QxFileError", "QxFileNotFoundError", "from_array", "lbp_codes",
           "lbp_feature_length", "lbp_features", "lbp_histogram", "lbp_settings", "load", "load_model",
           "max_pixels", "page_count", "set_max_pixels"]
