#ifndef QX_BINARIZE_QXBITSPERPIXELCONVERTER_H
#define QX_BINARIZE_QXBITSPERPIXELCONVERTER_H

#include <cstdint>

#include "image/qximage.h"

/// Conversions between binary, grey and colour images, and binarization.
class QxBitsPerPixelConverter {
public:
    // ---- depth conversions ---------------------------------------------
    static QxImage qxBinary2Gray(const QxImage& image);
    static QxImage qxDownscaleColor2Gray(const QxImage& image);

    // ---- threshold binarization ----------------------------------------
    static QxImage qxDownscaleGray2Binary_global(const QxImage& image, int32_t threshold);
};

#endif
