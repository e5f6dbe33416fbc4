#ifndef QX_BINARIZE_QXBITSPERPIXELCONVERTER_H
#define QX_BINARIZE_QXBITSPERPIXELCONVERTER_H

#include <cstdint>

#include "image/qximage.h"

/// Conversions between binary, grey and colour images, and binarization.
///
/// A stateless group: every operation is static, takes its source by
/// constant reference, never changes it, and returns a new image.
/// Conventions shared by every operation:
///  (1) A 1-bit pixel at column x is bit 0x80 >> (x % 8) of byte x / 8 of its
///      row; a set bit is white (255), a clear bit black (0). Padding bits at
///      the end of a row are never read, and are written as 0.
///  (2) A converted result is a fresh image of the source's width and height
///      with the source's xResolution, yResolution and resolutionInInches;
///      its tags are empty and its format code and marker are 0.
///  (3) Failures are QxException with module "qxbitsperpixelconverter",
///      except where an operation passes on the error of one it calls.
class QxBitsPerPixelConverter {
public:
    QxBitsPerPixelConverter() = delete;

    // ---- depth conversions ---------------------------------------------

    /// 1-bit to 8-bit: each pixel becomes 0 or 255.
    /// Throws code 7 for a depth other than 1, code 5 without pixel data.
    static QxImage qxBinary2Gray(const QxImage& image);

    /// 24-bit to 8-bit: grey = (byte 0 + byte 1 + byte 2) / 3, the remainder
    /// dropped (255, 255, 254 gives 254; 10, 20, 31 gives 20).
    /// Notes:
    ///  (1) Errors are those of QxImage::qxGetChannelImage: code 5 without
    ///      pixel data, code 7 for a depth other than 24 (module "qximage").
    ///  (2) Computed in one pass over the interleaved rows; the bytes are
    ///      those of extracting the three planes and averaging them.
    static QxImage qxDownscaleColor2Gray(const QxImage& image);

    // ---- threshold binarization ----------------------------------------

    /// 8-bit to 1-bit: a bit is set (white) where the pixel is >= threshold.
    /// Throws code 7 for a depth other than 8 or a threshold outside
    /// 0..255, code 5 without pixel data.
    static QxImage qxDownscaleGray2Binary_global(const QxImage& image, int32_t threshold);
};

#endif
