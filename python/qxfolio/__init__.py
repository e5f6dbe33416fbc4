"""Document images as numpy arrays, binarization and LBP texture features.

    >>> import qxfolio
    >>> page = qxfolio.load("scan.tif")            # or bytes, page=2
    >>> a = page.to_array()                         # H x W (x 3) uint8 view
    >>> h = page.grey().resize(256, 256).lbp_histogram()
    >>> X, errors = qxfolio.lbp_features(paths)     # every core
    >>> X, rows, errors = qxfolio.lbp_features(pdfs, pages="all", dpi=150)
    ...                                             # rows: (path, page) per row

PDF pages are rendered at ``dpi`` (150 by default) by ``load`` and
``lbp_features``; ``page_count`` counts the pages of any multi-page file.

Errors of the library are ``qxfolio.QxError`` with ``.code`` and ``.message``.
"""
from ._qxfolio import (  # noqa: F401
    Image,
    QxError,
    from_array,
    lbp_features,
    load,
    max_pixels,
    page_count,
    set_max_pixels,
)

__all__ = ["Image", "QxError", "from_array", "lbp_features", "load", "max_pixels",
           "page_count", "set_max_pixels"]
