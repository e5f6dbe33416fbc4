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

Errors of the library are ``qxfolio.QxError`` with ``.code`` and ``.message``.
"""
from ._qxfolio import (  # noqa: F401
    Image,
    QxError,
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

__all__ = ["Classifier", "Image", "QxError", "from_array", "lbp_codes", "lbp_feature_length", "lbp_features",
           "lbp_histogram", "lbp_settings", "load", "load_model", "max_pixels", "page_count", "set_max_pixels"]
