// Channels and colour spaces of QxImage: splitting a 24-bit image into byte
// planes and joining them, RGB <-> YCrCb (ITU-R BT.601 studio range) and
// RGB <-> HSV.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "image/qximage.h"

namespace {
const char* const kQxModule = "qximage";

// Rejects a source without data (code 5) or not of depth 24 (code 7).
void requireColorData(const QxImage& image, const char* nullText, const char* depthText) {
    // The null check runs before the depth check, so an image with no data reports code 5 even
    // when its depth is also wrong.
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, nullText);
    }
    if (image.qxGetDepth() != 24) {
        QX_THROW(7, depthText);
    }
}

// Applies `convert` (three bytes in, three bytes out) to every pixel of a
// copy of `source` (header and tags included).
template <typename Convert>
QxImage convertPixels(const QxImage& source, QxImage result, Convert&& convert) {
    // The result is taken by value, so each caller chooses its header. The YCrCb pair passes a
    // copy of the source, and the HSV pair passes a new 24-bit image of the same size. Rows are
    // addressed through each image's own row stride, and only the first 3 * width bytes of a row
    // are written.
    const int32_t width = source.qxGetWidth();
    for (int32_t y = 0; y < source.qxGetHeight(); ++y) {
        const unsigned char* src = source.qxGetData() + static_cast<std::size_t>(y) * source.qxGetRowBytes();
        unsigned char* dst = result.qxGetData() + static_cast<std::size_t>(y) * result.qxGetRowBytes();
        for (int32_t x = 0; x < width; ++x) convert(src + 3 * x, dst + 3 * x);
    }
    return result;
}

// The low 8 bits of v truncated toward zero (no clamping: -1 becomes 255).
// Values beyond the int32 range cannot arise from bytes.
unsigned char lowByteOfTruncated(double v) {
    // Worked examples: 260.7 truncates to 260, which is 0x104, and keeps 4. -3.2 truncates to -3,
    // which is 0xFFFFFFFD, and keeps 253.
    return static_cast<unsigned char>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFu);
}

// ---- HSV (single precision) and its byte encoding -------------------------
struct Hsv {
    float h;  // degrees in [0, 360); -1 for black
    float s;  // [0, 1]
    float v;  // [0, 255]
};

// Worked example: (255, 128, 0) gives max 255, min 0 and delta 255, so s = 1. The red branch gives
// h = 128 / 255 * 60, about 30.12.
Hsv pixelToHsv(float r, float g, float b) {
    const float max = std::max(r, std::max(g, b));
    const float min = std::min(r, std::min(g, b));
    Hsv out{0.0f, 0.0f, max};
    if (max == 0.0f) {
        out.h = -1.0f;  // black marker
        return out;
    }
    const float delta = max - min;
    out.s = delta / max;
    if (delta == 0.0f) return out;  // grey: the hue is defined as 0
    float h;
    // When two channels tie for the maximum, the earlier branch wins. For example, (200, 200, 0)
    // takes the red branch and gives h = 200 / 200 * 60 = 60.
    if (r == max) {
        h = (g - b) / delta;
    } else if (g == max) {
        h = (b - r) / delta + 2.0f;
    } else {
        h = (r - g) / delta + 4.0f;
    }
    h *= 60.0f;
    // Only the red branch can go negative. For example, (255, 0, 255) gives -1 * 60 = -60, which
    // becomes 300.
    if (h < 0.0f) h += 360.0f;
    out.h = h;
    return out;
}

void hsvToPixel(const Hsv& in, unsigned char* rgb) {
    float r, g, b;
    // Grey and black both arrive here with s == 0. Black's -1 hue never reaches this function,
    // because decodeHsv yields only hues from 0 to 358.
    if (in.s == 0.0f) {
        r = g = b = in.v;
    } else {
        const float h = in.h / 60.0f;
        const float i = std::floor(h);
        const float f = h - i;
        const float p = in.v * (1.0f - in.s);
        const float q = in.v * (1.0f - in.s * f);
        const float t = in.v * (1.0f - in.s * (1.0f - f));
        // Decoded hues stay below 360, so i runs from 0 to 5, and the default case is sector 5.
        switch (static_cast<int32_t>(i)) {
            case 0: r = in.v; g = t; b = p; break;
            case 1: r = q; g = in.v; b = p; break;
            case 2: r = p; g = in.v; b = t; break;
            case 3: r = p; g = q; b = in.v; break;
            case 4: r = t; g = p; b = in.v; break;
            default: r = in.v; g = p; b = q; break;
        }
    }
    // The components lie in [0, v], so truncation stays within a byte. It floors rather than
    // rounds, and round trips can lose one step because of it.
    rgb[0] = static_cast<unsigned char>(static_cast<int32_t>(r));
    rgb[1] = static_cast<unsigned char>(static_cast<int32_t>(g));
    rgb[2] = static_cast<unsigned char>(static_cast<int32_t>(b));
}

// Byte encoding (documented at the declarations in qximage.h):
//   H: round(H / 2) in 0..179, 180 wrapping to 0; black (-1) and grey store 0.
//   S: round(S * 255).   V: the byte itself.
void encodeHsv(const Hsv& in, unsigned char* out) {
    // Example: 30.12 / 2 = 15.06, which stores 15. A hue of 359.5 halves to 179.75, rounds to 180
    // and wraps to 0.
    int32_t h = in.h < 0.0f ? 0 : qxRound(static_cast<double>(in.h) / 2.0);
    if (h >= 180) h -= 180;
    out[0] = static_cast<unsigned char>(h);
    out[1] = static_cast<unsigned char>(qxRound(static_cast<double>(in.s) * 255.0));
    out[2] = static_cast<unsigned char>(in.v);
}

Hsv decodeHsv(const unsigned char* in) {
    // Example: byte 15 reads as 30 degrees, while byte 200 gives 400 and is read as 40 degrees.
    int32_t degrees = 2 * in[0];
    if (degrees >= 360) degrees -= 360;  // bytes 180..255 are read modulo 360 degrees
    return Hsv{static_cast<float>(degrees), static_cast<float>(in[1]) / 255.0f, static_cast<float>(in[2])};
}
}  // namespace

// ---------------------------------------------------------------------------
// Planes

QxImage QxImage::qxGetChannelImage(int32_t channel) const {
    if (data == nullptr) {
        QX_THROW(5, "<QxImage::qxGetChannelImage()> Image Data is NULL!");
    }
    if (head.depth != 24) {
        QX_THROW(7, "<QxImage::qxGetChannelImage()> Color image expected in QxImage::qxGetChannel!");
    }
    // Channel n is byte n of each 3-byte pixel, so the plane takes every third byte starting at
    // that offset.
    if (channel < 0 || channel > 2) {
        QX_THROW(10, "<QxImage::qxGetChannelImage()> channel is out of bounary in QxImage::qxGetChannel!");
    }
    QxImage plane = qxCreateForOverwrite(head.width, head.height, 8);
    const int32_t width = head.width;
    for (int32_t y = 0; y < head.height; ++y) {
        const unsigned char* src = data + static_cast<std::size_t>(y) * head.rowBytes + channel;
        unsigned char* dst = plane.data + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) dst[x] = src[3 * x];
    }
    return plane;
}

QxImage QxImage::qxMergeChannelImage(const QxImage& plane0, const QxImage& plane1, const QxImage& plane2) {
    // Unlike the other entry points, missing data here is reported with code 7, after the depth
    // test.
    if (plane0.head.depth != 8 || plane1.head.depth != 8 || plane2.head.depth != 8) {
        QX_THROW(7, "<QxImage::qxMergeChannelImage()> Byte image expected in QxImage::qxMergeChannelImage!");
    }
    const int32_t width = plane0.head.width;
    const int32_t height = plane0.head.height;
    if (plane0.data == nullptr || plane1.data == nullptr || plane2.data == nullptr ||
        plane1.head.width != width || plane1.head.height != height || plane2.head.width != width ||
        plane2.head.height != height) {
        QX_THROW(7, "<QxImage::qxMergeChannelImage()> Three byte planes of equal size with data expected "
                    "in QxImage::qxMergeChannelImage!");
    }
    QxImage merged = qxCreateForOverwrite(width, height, 24);
    for (int32_t y = 0; y < height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        const unsigned char* s0 = plane0.data + at;
        const unsigned char* s1 = plane1.data + at;
        const unsigned char* s2 = plane2.data + at;
        unsigned char* dst = merged.data + at * 3;
        for (int32_t x = 0; x < width; ++x) {
            // Plane 0 fills byte 0 of each pixel, and so on. Merging the planes of channels 0, 1
            // and 2 therefore puts the bytes back where qxGetChannelImage took them from.
            dst[3 * x] = s0[x];
            dst[3 * x + 1] = s1[x];
            dst[3 * x + 2] = s2[x];
        }
    }
    return merged;
}

// ---------------------------------------------------------------------------
// Colour spaces

QxImage QxImage::qxConvertToYcrCb() const {
    requireColorData(*this, "<QxImage::qxConvertToYcrCb()> Image Data is NULL!",
                     "<QxImage::qxConvertToYcrCb()> Color image expected in QxImage::qxConvertToYcrCb!");
    // The output stores Y, then Cr, then Cb. Worked example: white (255, 255, 255) gives Y = 0.859
    // * 255 + 16 = 235.045, which rounds to 235. Cr and Cb both come to 128, because the
    // coefficients of each sum to zero.
    return convertPixels(*this, QxImage(*this), [](const unsigned char* p, unsigned char* out) {
        const double r = p[0], g = p[1], b = p[2];
        out[0] = static_cast<unsigned char>(qxRound(0.257 * r + 0.504 * g + 0.098 * b + 16.0));
        out[1] = static_cast<unsigned char>(qxRound(0.439 * r - 0.368 * g - 0.071 * b + 128.0));
        out[2] = static_cast<unsigned char>(qxRound(-0.148 * r - 0.291 * g + 0.439 * b + 128.0));
    });
}

QxImage QxImage::qxConvertFromYcrCb() const {
    requireColorData(*this, "<QxImage::qxConvertFromYcrCb()> Image Data is NULL!",
                     "<QxImage::qxConvertFromYcrCb()> Color image expected in QxImage::qxConvertFromYcrCb!");
    return convertPixels(*this, QxImage(*this), [](const unsigned char* p, unsigned char* out) {
        // Worked example: (235, 128, 128) gives y = 219, and 1.164 * 219 = 254.916, which
        // truncates to 254. White therefore returns as 254, not 255. Values outside 0..255 wrap
        // through lowByteOfTruncated instead of clipping.
        const double y = p[0] - 16.0, cr = p[1] - 128.0, cb = p[2] - 128.0;
        out[0] = lowByteOfTruncated(1.164 * y + 1.596 * cr);
        out[1] = lowByteOfTruncated(1.164 * y - 0.813 * cr - 0.392 * cb);
        out[2] = lowByteOfTruncated(1.164 * y + 2.017 * cb);
    });
}

QxImage QxImage::qxConverRGBToHSV() const {
    requireColorData(*this, "<QxImage::qxConverRGBToHSV()> Image Data is NULL!",
                     "<QxImage::qxConverRGBToHSV()> Color image expected in QxImage::qxConverRGBToHSV!");
    // The bytes hold the encoded H, S and V that encodeHsv writes.
    return convertPixels(*this, qxCreateForOverwrite(head.width, head.height, 24),
                         [](const unsigned char* p, unsigned char* out) {
                             encodeHsv(pixelToHsv(p[0], p[1], p[2]), out);
                         });
}

QxImage QxImage::qxConverHSVToRGB() const {
    requireColorData(*this, "<QxImage::qxConverHSVToRGB()> Image Data is NULL!",
                     "<QxImage::qxConverHSVToRGB()> Color image expected in QxImage::qxConverHSVToRGB!");
    // Round trip example: the stored (15, 255, 255) decodes to 30 degrees, s = 1 and v = 255,
    // which gives f = 0.5, t = 127.5 and p = 0. The result is (255, 127, 0), where the original
    // pixel was (255, 128, 0).
    return convertPixels(*this, qxCreateForOverwrite(head.width, head.height, 24),
                         [](const unsigned char* p, unsigned char* out) { hsvToPixel(decodeHsv(p), out); });
}
