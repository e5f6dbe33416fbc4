// Geometric transforms of QxImage: sub-image, bilinear resize, rotation,
// flip. Each family has an 8-bit worker on one byte plane; the general
// operation handles 24-bit and 1-bit images through qxApplyByDepth, except
// where a depth has its own path (packed-bit sub-image and flip, the 1-bit
// resize threshold).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxdepthdispatch.h"
#include "image/qximage.h"
#include "image/qxlogger.h"

namespace {
const char* const kQxModule = "qximage";

// pi as the image operations have always written it; the full double
// constant would move rotated samples by a last bit.
constexpr double kQxPi = 3.14159265359;

// Rejects any rectangle that is not a non-empty part of a width x height
// image. Sums in 64 bits so that a huge width cannot wrap past the test.
void checkSubRectangle(int32_t x, int32_t y, int32_t width, int32_t height, int32_t sourceWidth,
                       int32_t sourceHeight) {
    if (x < 0 || y < 0 || width <= 0 || height <= 0 ||
        static_cast<int64_t>(x) + width > sourceWidth ||
        static_cast<int64_t>(y) + height > sourceHeight) {
        QX_THROW(7, "Out Of Bounds!! Sub-image must have coordinates within the larger image");
    }
}

// Copies `rowLength` bytes per row from a rectangle of `source` that starts
// at byte `firstByte` of row `firstRow`.
void copyRowBlock(const QxImage& source, int32_t firstRow, int32_t firstByte, int32_t rowLength,
                  QxImage& target) {
    const unsigned char* src = source.qxGetData();
    unsigned char* dst = target.qxGetData();
    const std::size_t srcStride = static_cast<std::size_t>(source.qxGetRowBytes());
    const std::size_t dstStride = static_cast<std::size_t>(target.qxGetRowBytes());
    for (int32_t r = 0; r < target.qxGetHeight(); ++r) {
        std::memcpy(dst + r * dstStride,
                    src + (static_cast<std::size_t>(firstRow) + r) * srcStride + firstByte,
                    static_cast<std::size_t>(rowLength));
    }
}

// Rows of a packed 1-bit rectangle starting at column x: result byte n holds
// the eight source bits from bit x + 8n on. Bits past the end of the source
// row (its last byte) read as 0.
void copyBitBlock(const QxImage& source, int32_t x, int32_t y, QxImage& target) {
    const unsigned char* src = source.qxGetData();
    unsigned char* dst = target.qxGetData();
    const int32_t srcStride = source.qxGetRowBytes();
    const int32_t dstStride = target.qxGetRowBytes();
    const int32_t firstByte = x / 8;
    const int shift = x % 8;
    if (shift == 0) {
        copyRowBlock(source, y, firstByte, dstStride, target);
        return;
    }
    for (int32_t r = 0; r < target.qxGetHeight(); ++r) {
        const unsigned char* in = src + static_cast<std::size_t>(y + r) * srcStride;
        unsigned char* out = dst + static_cast<std::size_t>(r) * dstStride;
        for (int32_t n = 0; n < dstStride; ++n) {
            // x + 8n < x + width <= source width, so byte b always exists.
            const int32_t b = firstByte + n;
            const unsigned hi = in[b];
            const unsigned lo = b + 1 < srcStride ? in[b + 1] : 0u;
            out[n] = static_cast<unsigned char>((hi << shift) | (lo >> (8 - shift)));
        }
    }
}

// A fresh image of the given geometry whose header carries the resolutions,
// format and marker of `source`.
QxImage sameKindImage(const QxImage& source, int32_t width, int32_t height) {
    QxImage image = QxImage::qxCreateForOverwrite(width, height, source.qxGetDepth());
    image.qxSetXResolution(source.qxGetXResolution());
    image.qxSetYResolution(source.qxGetYResolution());
    image.qxSetFormat(source.qxGetFormat());
    image.qxSetMarker(source.qxGetMarker());
    return image;
}

// ---- bilinear resize --------------------------------------------------------

// Sample position along one axis for each result index: the two source
// indices and the two weights of the bilinear formula, computed exactly as
// the per-pixel formula would (true division by the scale factor, pinning to
// the last two samples at the far edge).
struct AxisSamples {
    std::vector<int32_t> first;         // x0 (or y0), clamped to >= 0
    std::vector<double> weightFirst;    // x1 - x: weight of the sample at `first`
    std::vector<double> weightSecond;   // x - x0: weight of the sample after it
};

// When the source is a single sample wide the pinned first sample (index -1)
// has weight exactly 0; it is redirected to index 0 so nothing outside the
// buffer is read. P * 0.0 is +0.0 for every byte P, so the term is unchanged.
AxisSamples sampleAxis(int32_t sourceLength, int32_t resultLength) {
    AxisSamples s;
    s.first.resize(static_cast<std::size_t>(resultLength));
    s.weightFirst.resize(static_cast<std::size_t>(resultLength));
    s.weightSecond.resize(static_cast<std::size_t>(resultLength));
    const double scale = static_cast<double>(resultLength) / static_cast<double>(sourceLength);
    for (int32_t j = 0; j < resultLength; ++j) {
        double x = static_cast<double>(j) / scale;
        int32_t x0 = static_cast<int32_t>(std::floor(x));
        int32_t x1 = x0 + 1;
        if (x1 >= sourceLength) {
            x0 = sourceLength - 2;
            x1 = sourceLength - 1;
            x = static_cast<double>(sourceLength - 1);
        }
        s.weightFirst[j] = static_cast<double>(x1) - x;
        s.weightSecond[j] = x - static_cast<double>(x0);
        s.first[j] = std::max(x0, 0);
    }
    return s;
}

// One result row of the bilinear formula between source rows `top` and
// `bottom`, given per-column samples and the row's two weights.
struct RowPair {
    const unsigned char* top;
    const unsigned char* bottom;
    double wTop;     // y1 - y
    double wBottom;  // y - y0
};

// The formula for result columns [begin, end), scalar. Each product is taken
// left to right as written, (P * x weight) * y weight, and the four terms are
// added in order; v + 0.5 is >= 0, so truncating it is floor(v + 0.5), and
// capping it at 255 before truncating caps the rounded value.
void blendColumns(const RowPair& rows, const AxisSamples& xs, int32_t secondOffset, int32_t begin,
                  int32_t end, unsigned char* out) {
    const int32_t* first = xs.first.data();
    const double* w0 = xs.weightFirst.data();
    const double* w1 = xs.weightSecond.data();
    for (int32_t j = begin; j < end; ++j) {
        const unsigned char* p0 = rows.top + first[j];
        const unsigned char* p1 = rows.bottom + first[j];
        double v = static_cast<double>(p0[0]) * w0[j] * rows.wTop;
        v = v + static_cast<double>(p0[secondOffset]) * w1[j] * rows.wTop;
        v = v + static_cast<double>(p1[0]) * w0[j] * rows.wBottom;
        v = v + static_cast<double>(p1[secondOffset]) * w1[j] * rows.wBottom;
        out[j] = static_cast<unsigned char>(static_cast<int32_t>(std::min(v + 0.5, 255.0)));
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QX_RESIZE_AVX2 1

// Both neighbours of a column, bytes first and first + 1, as the low and
// high byte of one 16-bit load.
inline int32_t loadPair(const unsigned char* p) {
    uint16_t pair;
    std::memcpy(&pair, p, 2);
    return pair;
}

// The same arithmetic four columns at a time: every lane performs exactly the
// scalar operations in the scalar order (IEEE double, no fused multiply-add),
// so the bytes are identical. Needs a source at least two columns wide, so
// that byte first + 1 is always in the row. The samples are fetched with
// plain loads: vector gathers are slower than that on many processors.
// Returns the first column left to the scalar loop.
__attribute__((target("avx2"))) int32_t blendColumnsAvx2(const RowPair& rows, const AxisSamples& xs,
                                                          unsigned char* out) {
    const int32_t count = static_cast<int32_t>(xs.first.size());
    const int32_t* first = xs.first.data();
    const double* w0 = xs.weightFirst.data();
    const double* w1 = xs.weightSecond.data();
    const __m256d wTop = _mm256_set1_pd(rows.wTop);
    const __m256d wBottom = _mm256_set1_pd(rows.wBottom);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d cap = _mm256_set1_pd(255.0);
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const int32_t* f = first + j;
        const __m128i t = _mm_setr_epi32(loadPair(rows.top + f[0]), loadPair(rows.top + f[1]),
                                         loadPair(rows.top + f[2]), loadPair(rows.top + f[3]));
        const __m128i b = _mm_setr_epi32(loadPair(rows.bottom + f[0]), loadPair(rows.bottom + f[1]),
                                         loadPair(rows.bottom + f[2]), loadPair(rows.bottom + f[3]));
        const __m256d p00 = _mm256_cvtepi32_pd(_mm_and_si128(t, lowByte));
        const __m256d p10 = _mm256_cvtepi32_pd(_mm_srli_epi32(t, 8));
        const __m256d p01 = _mm256_cvtepi32_pd(_mm_and_si128(b, lowByte));
        const __m256d p11 = _mm256_cvtepi32_pd(_mm_srli_epi32(b, 8));
        const __m256d weight0 = _mm256_loadu_pd(w0 + j);
        const __m256d weight1 = _mm256_loadu_pd(w1 + j);
        __m256d v = _mm256_mul_pd(_mm256_mul_pd(p00, weight0), wTop);
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(p10, weight1), wTop));
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(p01, weight0), wBottom));
        v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(p11, weight1), wBottom));
        const __m128i rounded = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_add_pd(v, half), cap));
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(rounded, rounded), rounded);
        const int32_t packed = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + j, &packed, 4);
    }
    return j;
}

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void blendRow(const RowPair& rows, const AxisSamples& xs, int32_t sourceWidth, unsigned char* out) {
    const int32_t count = static_cast<int32_t>(xs.first.size());
    // A single-column source pins to the pair (-1, 0) with `first` at 0:
    // both samples are byte 0 (the one standing for -1 has weight 0).
    const int32_t secondOffset = sourceWidth == 1 ? 0 : 1;
    int32_t begin = 0;
#ifdef QX_RESIZE_AVX2
    if (sourceWidth >= 2 && cpuHasAvx2()) begin = blendColumnsAvx2(rows, xs, out);
#endif
    blendColumns(rows, xs, secondOffset, begin, count, out);
}

// ---- flip -------------------------------------------------------------------

constexpr std::array<unsigned char, 256> makeBitReverseTable() {
    std::array<unsigned char, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b) {
            if (v & (1 << b)) r |= 1 << (7 - b);
        }
        table[static_cast<std::size_t>(v)] = static_cast<unsigned char>(r);
    }
    return table;
}
constexpr std::array<unsigned char, 256> kBitReverse = makeBitReverseTable();

// Left-right mirror of one packed row of `width` pixels in `bytes` bytes.
// Reversing the bytes and their bits puts the padding bits first; shifting
// the row up by the padding count moves the pixels back to bit 7 of byte 0
// and leaves zero padding at the end.
void mirrorBitRow(const unsigned char* in, unsigned char* out, int32_t bytes, int32_t width) {
    for (int32_t l = 0; l < bytes; ++l) out[l] = kBitReverse[in[bytes - 1 - l]];
    const int pad = 8 * bytes - width;
    if (pad == 0) return;
    for (int32_t l = 0; l < bytes; ++l) {
        const unsigned next = l + 1 < bytes ? out[l + 1] : 0u;
        out[l] = static_cast<unsigned char>((static_cast<unsigned>(out[l]) << pad) | (next >> (8 - pad)));
    }
}

void checkFlipDirection(int32_t direction) {
    if (direction != 1 && direction != 2) {
        QX_THROW(3, "<QxImage::qxFlipByteImage()> Not Yet Implemented!");
    }
}

// The flip of one packed plane: a full copy of the source (header and tags)
// whose rows swap places (direction 2) or are each mirrored by
// `mirrorRow(in, out)` (direction 1).
template <typename MirrorRow>
QxImage flipPlane(const QxImage& source, int32_t direction, MirrorRow mirrorRow) {
    checkFlipDirection(direction);
    QxImage result(source);
    const std::size_t stride = static_cast<std::size_t>(source.qxGetRowBytes());
    const int32_t height = source.qxGetHeight();
    const unsigned char* in = source.qxGetData();
    unsigned char* out = result.qxGetData();
    for (int32_t r = 0; r < height; ++r) {
        if (direction == 2) {
            std::memcpy(out + (height - 1 - r) * stride, in + r * stride, stride);
        } else {
            mirrorRow(in + r * stride, out + r * stride);
        }
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sub-image

QxImage QxImage::qxSubImage(int32_t x, int32_t y, int32_t width, int32_t height) const {
    if (data == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    checkSubRectangle(x, y, width, height, head.width, head.height);
    switch (head.depth) {
        case 1: {
            QxImage result = sameKindImage(*this, width, height);
            copyBitBlock(*this, x, y, result);
            return result;
        }
        case 8: {
            QxImage result = qxSubByteImage(x, y, width, height);
            result.qxSetXResolution(head.xResolution);
            result.qxSetYResolution(head.yResolution);
            return result;
        }
        case 24: {
            QxImage result = sameKindImage(*this, width, height);
            copyRowBlock(*this, y, 3 * x, 3 * width, result);
            return result;
        }
        default:
            QX_THROW(11, "QxImage::SubImage() only supports 1, 8, and 24 bits");
    }
}

QxImage QxImage::qxSubByteImage(int32_t x, int32_t y, int32_t width, int32_t height) const {
    if (data == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    if (head.depth != 8) {
        QX_THROW(7, " A QX_BYTE image expected in QxImage::qxDownscaleGray2Binary_global!");
    }
    checkSubRectangle(x, y, width, height, head.width, head.height);
    QxImage result = qxCreateForOverwrite(width, height, 8);
    copyRowBlock(*this, y, x, width, result);
    return result;
}

// ---------------------------------------------------------------------------
// Resize

QxImage QxImage::qxResizeImage(int32_t newWidth, int32_t newHeight) const {
    if (data == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    if (newWidth <= 0 || newHeight <= 0) {
        QX_THROW(11, "not supported Size <= 0");
    }
    // Before anything is built for it: the sample tables alone of a huge
    // result take gigabytes.
    QX_CHECK_PIXEL_LIMIT(newWidth, newHeight, 13, "<QxImage::qxResizeImage()> result");
    if (head.depth == 1) {
        // Binary sources round to black or white at 128 before binarizing, so
        // a pixel is white exactly when its interpolated grey is >= 128.
        QxImage grey = QxBitsPerPixelConverter::qxBinary2Gray(*this).qxResizeByteImage(newWidth, newHeight);
        unsigned char* g = grey.qxGetData();
        const std::size_t count = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight);
        for (std::size_t k = 0; k < count; ++k) g[k] = g[k] >= 128 ? 255 : 0;
        QxImage result = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 127);
        result.qxSetXResolution(head.xResolution);
        result.qxSetYResolution(head.yResolution);
        return result;
    }
    return qxApplyByDepth(
        *this, [&](const QxImage& plane) { return plane.qxResizeByteImage(newWidth, newHeight); },
        [] { QX_THROW(11, "QxImage::ResizeImage() only supports 1, 8, and 24 bits"); });
}

QxImage QxImage::qxResizeImage(double factor) const {
    // Written as !(factor > 0) so that NaN is refused too.
    if (!(factor > 0.0)) {
        QX_THROW(11, "<QxImage::qxResizeImage()> not supported factor <= 0");
    }
    const double width = static_cast<double>(head.width) * factor;
    const double height = static_cast<double>(head.height) * factor;
    // A side past the 32-bit range could never be allocated; converting it
    // to int32 would be undefined.
    if (width >= 2147483648.0 || height >= 2147483648.0) {
        QX_THROW(13, "Error Allocating Image Data memory");
    }
    return qxResizeImage(static_cast<int32_t>(width), static_cast<int32_t>(height));
}

QxImage QxImage::qxResizeByteImage(int32_t newWidth, int32_t newHeight) const {
    // A source without pixels has no samples to interpolate from.
    if (data == nullptr || head.width <= 0 || head.height <= 0) {
        QX_THROW(5, "Image Data is NULL!");
    }
    if (newWidth <= 0 || newHeight <= 0) {
        QX_THROW(11, "not supported Size <= 0");
    }
    if (head.depth != 8) {
        QX_THROW(11, "not supported format in QxImage::qxResizeByteImage");
    }
    QX_CHECK_PIXEL_LIMIT(newWidth, newHeight, 13, "<QxImage::qxResizeByteImage()> result");
    if (newWidth == head.width && newHeight == head.height) {
        // Scale 1: every sample sits on a source pixel with weights 1 and 0
        // (also where the edge pins the position), and P * 1 * 1 + 0 + 0 + 0
        // is P exactly, so the interpolation is a copy. Batches already at
        // the target size take this path.
        QxImage result = qxCreateForOverwrite(newWidth, newHeight, 8);
        for (int32_t i = 0; i < newHeight; ++i) {
            std::memcpy(result.qxGetData() + static_cast<std::size_t>(i) * static_cast<std::size_t>(newWidth),
                        data + static_cast<std::size_t>(i) * static_cast<std::size_t>(head.rowBytes),
                        static_cast<std::size_t>(newWidth));
        }
        return result;
    }
    const AxisSamples xs = sampleAxis(head.width, newWidth);
    const AxisSamples ys = sampleAxis(head.height, newHeight);
    // A single-row source pins to the rows (-1, 0) with `first` at 0: both
    // rows are row 0 (the upper one has weight 0).
    const std::size_t secondRow = head.height == 1 ? 0 : 1;

    QxImage result = qxCreateForOverwrite(newWidth, newHeight, 8);
    unsigned char* out = result.qxGetData();
    const std::size_t stride = static_cast<std::size_t>(head.rowBytes);
    for (int32_t i = 0; i < newHeight; ++i) {
        const unsigned char* top = data + static_cast<std::size_t>(ys.first[i]) * stride;
        const RowPair rows{top, top + secondRow * stride, ys.weightFirst[i], ys.weightSecond[i]};
        blendRow(rows, xs, head.width, out + static_cast<std::size_t>(i) * static_cast<std::size_t>(newWidth));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Rotation

void QxImage::qxRotatePoint(const QxPoint& source, QxPoint& target, double angle) const {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double vx = c * source.x - s * source.y;
    const double vy = s * source.x + c * source.y;
    // The half is added before the half-up rounding, so this is
    // floor(v + 1.0), not the nearest integer; rotated bounding boxes grow by
    // one pixel because of it.
    target.x = qxRound(vx + 0.5);
    target.y = qxRound(vy + 0.5);
}

QxImage QxImage::qxRotateByteImage(double angle) const {
    const double theta = kQxPi * angle / 180.0;
    if (data == nullptr) {
        QX_THROW(5, "<QxImage::qxRotateByteImage()> Image Data is NULL!");
    }
    if (head.depth != 8) {
        QX_THROW(11, "<QxImage::qxRotateByteImage()> Not a supported format in QxImage::qxResizeByteImage");
    }
    const int32_t w = head.width;
    const int32_t h = head.height;
    const int32_t cx = w / 2;
    const int32_t cy = h / 2;
    const QxPoint corners[4] = {{-cx, -cy}, {-cx, h - cy}, {w - cx, -cy}, {w - cx, h - cy}};
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (const QxPoint& corner : corners) {
        QxPoint turned;
        qxRotatePoint(corner, turned, theta);
        minX = std::min(minX, turned.x);
        maxX = std::max(maxX, turned.x);
        minY = std::min(minY, turned.y);
        maxY = std::max(maxY, turned.y);
    }
    const int32_t newWidth = maxX - minX + 1;
    const int32_t newHeight = maxY - minY + 1;
    QxImage result(newWidth, newHeight, 8);  // white background

    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const int32_t ncx = newWidth / 2;
    const int32_t ncy = newHeight / 2;
    // Inverse mapping, nearest neighbour. The column and row products are
    // computed once; each sum keeps the order (dx*c + dy*s) + cx and
    // (-dx*s + dy*c) + cy.
    std::vector<double> colCos(static_cast<std::size_t>(newWidth));
    std::vector<double> colSin(static_cast<std::size_t>(newWidth));
    for (int32_t i = 0; i < newWidth; ++i) {
        const double dx = static_cast<double>(i - ncx);
        colCos[i] = dx * c;
        colSin[i] = -dx * s;
    }
    const double limit = static_cast<double>(w) * static_cast<double>(h);
    unsigned char* out = result.qxGetData();
    for (int32_t j = 0; j < newHeight; ++j) {
        const double dy = static_cast<double>(j - ncy);
        const double rowSin = dy * s;
        const double rowCos = dy * c;
        unsigned char* outRow = out + static_cast<std::size_t>(j) * static_cast<std::size_t>(newWidth);
        for (int32_t i = 0; i < newWidth; ++i) {
            const double xs = colCos[i] + rowSin + cx;
            const double ys = colSin[i] + rowCos + cy;
            if (xs < 0.0 || xs >= w || ys < 0.0 || ys >= h) continue;
            // The flat index is rounded as a whole: a column that rounds up
            // to w lands on the next row's first pixel; only the flat range
            // is checked.
            const double k = std::floor(std::floor(ys) * w + xs + 0.5);
            if (k < limit) outRow[i] = data[static_cast<std::size_t>(k)];
        }
    }
    return result;
}

QxImage QxImage::qxRotateImage(double angle) const {
    if (data == nullptr) {
        QX_THROW(5, "<QxImage::qxRotateImage()> Image Data is NULL!");
    }
    const bool binary = head.depth == 1;
    return qxApplyByDepth(
        *this,
        [&](const QxImage& plane) {
            QxImage rotated = plane.qxRotateByteImage(angle);
            if (binary) {
                QxLogger* log = QxLogger::qxGetInstance();
                log->qxPrint("Warning....the input is a binary image\n", 2);
                log->qxPrint("Processing....returning binary output image\n\n", 2);
            }
            return rotated;
        },
        [] { QX_THROW(11, "<QxImage::qxRotateImage()> only supports 1, 8, and 24 bits"); });
}

// ---------------------------------------------------------------------------
// Flip

QxImage QxImage::qxFlipByteImage(int32_t direction) const {
    if (data == nullptr) {
        QX_THROW(5, "<QxImage::qxFlipByteImage()> Image Data is NULL!");
    }
    if (head.depth != 8) {
        QX_THROW(11, "<QxImage::qxFlipByteImage()> not supported format in QxImage::qxFLIPByteImage");
    }
    const int32_t width = head.width;
    return flipPlane(*this, direction, [width](const unsigned char* in, unsigned char* out) {
        std::reverse_copy(in, in + width, out);
    });
}

QxImage QxImage::qxFlipImage(int32_t direction) const {
    if (data == nullptr) {
        QX_THROW(5, "<QxImage::qxFlipImage()> Image Data is NULL!");
    }
    if (head.depth != 1) {
        return qxApplyByDepth(
            *this, [&](const QxImage& plane) { return plane.qxFlipByteImage(direction); },
            [] {
                QX_THROW(11,
                         "<QxImage::qxFlipImage()> QxImage::qxFlipImage() Unknow Image format. Only "
                         "supports 1, 8 and 24 bit images");
            });
    }
    const int32_t bytes = head.rowBytes;
    const int32_t width = head.width;
    return flipPlane(*this, direction, [bytes, width](const unsigned char* in, unsigned char* out) {
        mirrorBitRow(in, out, bytes, width);
    });
}
