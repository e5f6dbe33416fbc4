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
/// Threshold rules of qxDownscaleGray2Binary_niblack.
enum { QX_NIBLACK = 0, QX_SAUVOLA = 1, QX_WOLF_JOLION = 2, QX_MODIFIED_NIBLACK = 3 };

class QxBitsPerPixelConverter {
public:
    QxBitsPerPixelConverter() = delete;

    // ---- depth conversions ---------------------------------------------

    /// 1-bit to 8-bit: each pixel becomes 0 or 255.
    /// Throws code 7 for a depth other than 1, code 5 without pixel data.
    static QxImage qxBinary2Gray(const QxImage& image);

    /// 8-bit to 24-bit: the grey byte in all three bytes of the pixel.
    /// Throws code 7 for a depth other than 8, code 5 without pixel data.
    static QxImage qxGray2Color(const QxImage& image);

    /// 1-bit to 24-bit: each pixel becomes 0,0,0 or 255,255,255.
    /// Throws code 7 for a depth other than 1, code 5 without pixel data.
    static QxImage qxBinary2Color(const QxImage& image);

    /// Converts to the depth of `target` (QX_BINARY, QX_BYTE or QX_COLOR),
    /// only upwards:
    ///  - to the source's own depth: a full copy (pixels, header and tags);
    ///  - 1 to 8: qxBinary2Gray; 1 to 24: qxBinary2Color; 8 to 24: qxGray2Color;
    ///  - downwards (8 or 24 to binary, 24 to grey): code 11, asking the
    ///    caller to downscale first;
    ///  - another source depth: code 11 to QX_BINARY, code 3 to QX_BYTE and
    ///    QX_COLOR; any other target: code 11.
    static QxImage qxConvertImage(const QxImage& image, int32_t target);

    /// 24-bit to 8-bit: grey = (byte 0 + byte 1 + byte 2) / 3, the remainder
    /// dropped (255, 255, 254 gives 254; 10, 20, 31 gives 20).
    /// Notes:
    ///  (1) Errors are those of QxImage::qxGetChannelImage: code 5 without
    ///      pixel data, code 7 for a depth other than 24 (module "qximage").
    ///  (2) Computed in one pass over the interleaved rows; the bytes are
    ///      those of extracting the three planes and averaging them.
    static QxImage qxDownscaleColor2Gray(const QxImage& image);

    /// One row of qxDownscaleColor2Gray: grey[x] = (r + g + b) / 3 over `n`
    /// interleaved RGB pixels. Decoders that give grey straight away use it,
    /// so their rows equal the conversion of the colour page.
    static void qxMeanOfThreeRow(const unsigned char* rgb, unsigned char* grey, int32_t n);

    /// 24-bit to 8-bit weighted mean: (b0 x w0 + b1 x w1 + b2 x w2) / sum in
    /// double precision, where sum = w0 + w1 + w2 is formed in single
    /// precision; truncated toward zero, the low 8 bits kept.
    /// Throws code 7 for a depth other than 24, code 5 without pixel data,
    /// and code 14 when a weight is negative (or not a finite number) or
    /// when all three are 0. A single weight of 0 is accepted.
    static QxImage qxDownscaleColor2Gray_weighted(const QxImage& image, float w0, float w1, float w2);

    /// Brings an image to 24 bits with at most 256 distinct colours.
    /// Depth 1 and 8 are converted (qxBinary2Color, qxGray2Color). A 24-bit
    /// image with at most 256 colours is returned as a full copy; with more,
    /// every byte is quantized to the six levels 0, 51, 102, 153, 204, 255
    /// (byte / (256 / 6) truncated, so 42 gives 0, 43 gives 51, 127 and 128
    /// give 102, 255 gives 255), a note is logged at level 2, and *reduced
    /// is set to true; otherwise *reduced is false (`reduced` may be null).
    /// Throws code 5 for a 24-bit image without data, code 11 for a depth
    /// other than 1, 8 and 24.
    static QxImage qxReduceColors(const QxImage& image, bool* reduced);

    // ---- threshold binarization ----------------------------------------
    // A pixel passes a threshold t when its value is at least t; a passing
    // pixel becomes a set (white) bit.

    /// 8-bit to 1-bit: a bit is set (white) where the pixel is >= threshold.
    /// Throws code 7 for a depth other than 8 or a threshold outside
    /// 0..255, code 5 without pixel data.
    static QxImage qxDownscaleGray2Binary_global(const QxImage& image, int32_t threshold);

    /// 24-bit to 1-bit: a bit is set where byte k >= tk for all three k.
    /// Notes:
    ///  (1) Throws code 7 for a one-channel source; then the errors of
    ///      qxGetChannelImage; then those of qxDownscaleGray2Binary_global
    ///      for t0, t1, t2 in this order (a tk outside 0..255: code 7).
    ///  (2) The result is built from merged planes and carries no
    ///      resolutions.
    static QxImage qxDownscaleColor2Binary_threshold(const QxImage& image, int32_t t0, int32_t t1, int32_t t2);

    /// qxDownscaleColor2Binary_threshold with tk = fraction x (min k + max k)
    /// truncated, min k and max k the extremes of byte k over the image.
    /// Throws code 7 for a fraction outside 0.0..1.0 (checked first) or a
    /// one-channel source; a fraction above 0.5 may give tk > 255, which
    /// fails with the global threshold's code 7.
    static QxImage qxDownscaleColor2Binary_percentThreshold(const QxImage& image, double fraction);

    /// qxDownscaleColor2Binary_percentThreshold with percent / 100.
    /// Throws code 7 for a percent outside 0..100.
    static QxImage qxDownscalePercentThresholdBinarization(const QxImage& image, int32_t percent);

    /// 24-bit to 1-bit on luminance: one QxMorphology::qxBlur pass, then
    /// qxConvertToYcrCb, then a bit is set where Y >= 195. The 2-pixel frame,
    /// blackened by the blur, always comes out clear.
    static QxImage qxDownscaleColor2Binary_luma(const QxImage& image);

    // ---- local adaptive binarization ------------------------------------

    /// Document binarization with one threshold per square tile.
    ///
    /// The page is cut into t x t tiles, t = 2 x trunc(ln(W x H)) (at least
    /// 1); each tile's threshold comes from a window of t + 2 (t / 4) pixels
    /// a side around it (moved inward at the left and top edges, cut at the
    /// right and bottom), by the rule of `method` with window mean m (floored)
    /// and sample standard deviation s:
    ///   QX_NIBLACK           T = k s + m
    ///   QX_SAUVOLA           T = m (1 + k (1 - s / 128))
    ///   QX_WOLF_JOLION       T = (1 + k) m - k M - k (s / maxsdev) (m - M),
    ///                        M the page minimum, maxsdev the largest tile
    ///                        deviation (the last term is 0 when maxsdev is 0)
    ///   QX_MODIFIED_NIBLACK  T = k s + m, then histogram heuristics for
    ///                        bimodal windows, drops in contrast and probable
    ///                        background
    ///   any other value      T = 128
    /// k takes Niblack's sign (the PBM reader passes -0.5). Thresholds are
    /// truncated, clamped to 0..255, smoothed over 3 x 3 tiles (horizontally,
    /// then vertically) and a bit is set (white) where p >= its tile's value.
    /// Notes:
    ///  (1) `globalStats` enables page statistics and the detection of
    ///      inverted (light-on-dark) tiles, which are thresholded in mirrored
    ///      grey; without it every tile is normal.
    ///  (2) Every step logs at level 2; nothing is formatted unless the
    ///      logger prints level 2.
    ///  (3) Throws code 7 for a depth other than 8 or a zero width or height,
    ///      code 5 without pixel data.
    static QxImage qxDownscaleGray2Binary_niblack(const QxImage& image, int32_t method, double k,
                                                  bool globalStats);
};

#endif
