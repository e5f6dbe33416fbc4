#ifndef QX_IMAGE_QXIMAGEOPS_H
#define QX_IMAGE_QXIMAGEOPS_H

// Small helpers shared by the whole-image operations of QxImage (internal:
// not part of the library's interface).
#include <cstddef>
#include <cstdint>

#include "image/qxexception.h"
#include "image/qximage.h"

/// Throws code 5 with `text` when `image` has no pixel data or a side of 0:
/// no operation can do anything useful with an image without pixels, and
/// several would divide by its width or height. `withSource` false throws
/// without module and line, for the messages that have always carried none.
inline void qxRequirePixels(const QxImage& image, const char* text, bool withSource = true) {
    if (image.qxGetData() == nullptr || image.qxGetWidth() <= 0 || image.qxGetHeight() <= 0) {
        throw QxException(5, text, withSource ? "qximage" : nullptr, withSource ? __LINE__ : 0);
    }
}

/// Row y of the image's buffer.
inline unsigned char* qxRowOf(const QxImage& image, int32_t y) {
    return image.qxGetData() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.qxGetRowBytes());
}

/// Whether a w x h image placed at (x, y) lies inside a width x height
/// image (sums in 64 bits, so a huge offset cannot wrap past the test).
inline bool qxPlacementFits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height) {
    return x >= 0 && y >= 0 && static_cast<int64_t>(x) + w <= width && static_cast<int64_t>(y) + h <= height;
}

/// qxRmax around a centroid the caller has already computed (the polar
/// transform needs both and computes the centroid once).
double qxRmaxAround(const QxImage& image, const QxPoint& centre, bool toCorners);

#endif
