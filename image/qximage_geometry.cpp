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
    std::vector<int32_t> first;      // index of the near sample (x0 or y0), clamped to >= 0
    std::vector<double> farWeight;   // x1 - x: weight of the sample at `first`
    std::vector<double> nearWeight;  // x - x0: weight of the sample at `first` + 1
};

// When the source is a single sample wide the pinned near sample (index -1)
// has weight exactly 0; it is redirected to index 0 so nothing outside the
// buffer is read. P * 0.0 is +0.0 for every byte P, so the term is unchanged.
AxisSamples sampleAxis(int32_t sourceLength, int32_t resultLength) {
    AxisSamples s;
    s.first.resize(static_cast<std::size_t>(resultLength));
    s.farWeight.resize(static_cast<std::size_t>(resultLength));
    s.nearWeight.resize(static_cast<std::size_t>(resultLength));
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
        s.farWeight[j] = static_cast<double>(x1) - x;
        s.nearWeight[j] = x - static_cast<double>(x0);
        s.first[j] = std::max(x0, 0);
    }
    return s;
}

// The x-weighted terms of one source row pair, (P * (x1 - x)) and
// (P * (x - x0)) per result column, before they meet the row weights. Their
// bits are those of the per-pixel formula, which multiplies by the x weight
// first. Kept per source row so that result rows sharing a source row
// (enlarging) compute them once.
class RowTerms {
public:
    explicit RowTerms(std::size_t columns) : left(columns), right(columns) {}

    void fill(const unsigned char* row, const AxisSamples& xs, int32_t secondOffset) {
        const std::size_t n = left.size();
        const int32_t* first = xs.first.data();
        const double* wFar = xs.farWeight.data();
        const double* wNear = xs.nearWeight.data();
        for (std::size_t j = 0; j < n; ++j) {
            const unsigned char* p = row + first[j];
            left[j] = static_cast<double>(p[0]) * wFar[j];
            right[j] = static_cast<double>(p[secondOffset]) * wNear[j];
        }
    }

    std::vector<double> left;
    std::vector<double> right;
    int32_t sourceRow = -1;
};

// One result row: ((L0*wy0) + (R0*wy0)) + (L1*wy1) + (R1*wy1), the four
// terms added in the formula's order, rounded half up and capped at 255.
// Every term is >= 0, so truncating v + 0.5 is floor(v + 0.5).
void blendRow(const RowTerms& top, const RowTerms& bottom, double wTop, double wBottom,
              unsigned char* out) {
    const std::size_t n = top.left.size();
    const double* l0 = top.left.data();
    const double* r0 = top.right.data();
    const double* l1 = bottom.left.data();
    const double* r1 = bottom.right.data();
    for (std::size_t j = 0; j < n; ++j) {
        double v = l0[j] * wTop;
        v = v + r0[j] * wTop;
        v = v + l1[j] * wBottom;
        v = v + r1[j] * wBottom;
        const double rounded = v + 0.5;
        out[j] = rounded >= 256.0 ? 255 : static_cast<unsigned char>(static_cast<int32_t>(rounded));
    }
}

// Makes `terms` hold source row `row`, taking it over from `other` when that
// already holds it. `shared`: `other` must keep its row too (a single-row
// source pairs row 0 with itself), so it is copied instead of swapped.
void loadRowTerms(RowTerms& terms, RowTerms& other, int32_t row, const unsigned char* src,
                  int32_t stride, const AxisSamples& xs, int32_t secondOffset, bool shared) {
    if (terms.sourceRow == row) return;
    if (other.sourceRow == row) {
        if (shared) {
            terms = other;
        } else {
            std::swap(terms, other);
        }
        return;
    }
    terms.fill(src + static_cast<std::size_t>(row) * stride, xs, secondOffset);
    terms.sourceRow = row;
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

// Upside-down flip of any packed layout: whole rows swap places.
void flipRows(const QxImage& source, QxImage& result) {
    const std::size_t stride = static_cast<std::size_t>(source.qxGetRowBytes());
    const int32_t height = source.qxGetHeight();
    for (int32_t r = 0; r < height; ++r) {
        std::memcpy(result.qxGetData() + (height - 1 - r) * stride, source.qxGetData() + r * stride,
                    stride);
    }
}

void checkFlipDirection(int32_t direction) {
    if (direction != 1 && direction != 2) {
        QX_THROW(3, "<QxImage::qxFlipByteImage()> Not Yet Implemented!");
    }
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
    const AxisSamples xs = sampleAxis(head.width, newWidth);
    const AxisSamples ys = sampleAxis(head.height, newHeight);
    // The far neighbour is one byte on, except in a single-column source
    // where the pinned pair is (-1, 0) and `first` already points at 0.
    const int32_t secondOffset = head.width == 1 ? 0 : 1;
    const int32_t secondRow = head.height == 1 ? 0 : 1;

    QxImage result = qxCreateForOverwrite(newWidth, newHeight, 8);
    RowTerms top(static_cast<std::size_t>(newWidth));
    RowTerms bottom(static_cast<std::size_t>(newWidth));
    unsigned char* out = result.qxGetData();
    for (int32_t i = 0; i < newHeight; ++i) {
        const int32_t y0 = ys.first[i];
        // Enlarging: the new top row is usually the previous bottom one.
        loadRowTerms(top, bottom, y0, data, head.rowBytes, xs, secondOffset, false);
        loadRowTerms(bottom, top, y0 + secondRow, data, head.rowBytes, xs, secondOffset, true);
        blendRow(top, bottom, ys.farWeight[i], ys.nearWeight[i],
                 out + static_cast<std::size_t>(i) * static_cast<std::size_t>(newWidth));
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
    checkFlipDirection(direction);
    QxImage result(*this);  // keeps the header and tags; pixels are rewritten
    if (direction == 2) {
        flipRows(*this, result);
        return result;
    }
    const std::size_t stride = static_cast<std::size_t>(head.rowBytes);
    for (int32_t r = 0; r < head.height; ++r) {
        const unsigned char* in = data + r * stride;
        std::reverse_copy(in, in + head.width, result.qxGetData() + r * stride);
    }
    return result;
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
    checkFlipDirection(direction);
    QxImage result(*this);  // keeps the header and tags; pixels are rewritten
    if (direction == 2) {
        flipRows(*this, result);
        return result;
    }
    const std::size_t stride = static_cast<std::size_t>(head.rowBytes);
    for (int32_t r = 0; r < head.height; ++r) {
        mirrorBitRow(data + r * stride, result.qxGetData() + r * stride, head.rowBytes, head.width);
    }
    return result;
}
