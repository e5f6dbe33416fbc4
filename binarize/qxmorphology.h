#ifndef QX_BINARIZE_QXMORPHOLOGY_H
#define QX_BINARIZE_QXMORPHOLOGY_H

#include <cstdint>

#include "image/qximage.h"

/// Neighbourhood operations: erosion and dilation of binary images with the
/// 4-neighbourhood, and a 5 x 5 convolution of colour images for blurring and
/// sharpening.
///
/// A stateless group: every operation is static, takes its source by
/// constant reference and returns a new image. Failures are QxException
/// with module "qxmorphology"; conversions, channel extraction and merging
/// raise their own.
class QxMorphology {
public:
    /// Masks are 5 rows of 5 weights.
    using Mask = double[5][5];

    /// Blur: 0 0 1 0 0 / 0 8 21 8 0 / 1 21 59 21 1 / 0 8 21 8 0 / 0 0 1 0 0 (sum 179).
    static const Mask kBlurMask;
    /// Sharpen: the blur with its centre raised to 299 and the rest negated (sum 179).
    static const Mask kSharpenMask;

    QxMorphology() = default;
    explicit QxMorphology(int32_t) {}
    virtual ~QxMorphology() = default;

    /// Shrinks black regions of a 1-bit image: in each of `iterations` passes
    /// (none for 0 or fewer) a black pixel with a white upper, lower, left or
    /// right neighbour turns white; the image border has no neighbours
    /// beyond it. Decisions of one pass read the image as it was before it.
    /// Throws code 7 for a depth other than 1, code 5 without pixel data.
    /// The result keeps the source's resolutions.
    static QxImage qxErode(const QxImage& image, int32_t iterations);
    /// Grows black regions: the mirror of qxErode (a white pixel with a black
    /// 4-neighbour turns black). A single black pixel becomes a plus of five.
    static QxImage qxDilate(const QxImage& image, int32_t iterations);
    /// Not implemented: always throw code 3.
    static QxImage qxOpen(const QxImage& image);
    static QxImage qxClose(const QxImage& image);

    /// Convolves each byte plane of a 24-bit image with the top-left
    /// size x size entries of `mask` (size odd, 1..5), divided by their sum
    /// (a sum below 1 counts as 1).
    /// Notes:
    ///  (1) Each value is truncated toward zero and clamped to 0..255 (a
    ///      sharpened 260 stays 255, a -3 becomes 0).
    ///  (2) The frame of size / 2 pixels along every edge is 0 (black); an
    ///      image no larger than that frame comes out all black.
    ///  (3) The result has a default header (no resolutions, no tags).
    ///  (4) Throws the errors of QxImage::qxGetChannelImage for a source
    ///      without data or not 24-bit; code 7 for a size that is even or
    ///      outside 1..5.
    static QxImage qxConvolve(const QxImage& image, const Mask& mask, int32_t size);
    /// `iterations` passes of qxConvolve with kBlurMask, size 5; 0 or fewer
    /// passes return a full copy of the image.
    static QxImage qxBlur(const QxImage& image, int32_t iterations);
    /// As qxBlur with kSharpenMask.
    static QxImage qxSharpen(const QxImage& image, int32_t iterations);
};

#endif
