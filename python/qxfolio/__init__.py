"""Document images as numpy arrays, binarization and LBP texture features.

    >>> import qxfolio
    >>> page = qxfolio.load("scan.tif")            # or bytes, page=2
    >>> a = page.to_array()                         # H x W (x 3) uint8 view
    >>> h = page.grey().resize(256, 256).lbp_histogram()
    >>> X, errors = qxfolio.lbp_features(paths)     # every core

    >>> clf = qxfolio.Classifier(C=8).fit(X, y)     # qxfolio classify reads
    >>> clf.save("pages.model")                     # this model file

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
from .classify import Classifier, load_model  # noqa: F401

__all__ = ["Classifier", "Image", "QxError", "from_array", "lbp_features", "load", "load_model",
           "max_pixels", "page_count", "set_max_pixels"]
