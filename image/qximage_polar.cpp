// Polar transforms and contours of QxImage: unwrapping an image around its
// ink centroid into angles (columns) and radii (rows), mapping such an image
// back onto the plane, and the outline of black regions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxdepthdispatch.h"
#include "image/qximage.h"
#include "image/qximageops.h"
#include "image/qxlogger.h"

namespace {
const char* const kQxModule = "qximage";

// 2 pi from pi as the image operations have always written it; the full
// double constant would move samples by a last bit.
constexpr double kQxTwoPi = 2 * 3.14159265359;

// One 8-bit plane to sample from.
struct Plane {
    const unsigned char* data;
    int32_t width;
    int32_t height;
    std::size_t stride;
};

Plane planeOf(const QxImage& image) {
    return Plane{image.qxGetData(), image.qxGetWidth(), image.qxGetHeight(),
                 static_cast<std::size_t>(image.qxGetRowBytes())};
}

// Bilinear sample at (sx, sy): neighbours at the truncated position (toward
// zero, so fx and fy are negative left of and above the image) and one
// further; a neighbour outside the plane reads as white. The weighted sum is
// taken in the order written, rounded half up and clamped to 0..255 (near
// the top and left edges the weights extrapolate).
inline unsigned char sample(const Plane& p, double sx, double sy) {
    // With both neighbours of an axis outside, every neighbour reads 255 and
    // the weights sum to 1, so the sample is white; this also keeps huge or
    // undefined positions away from the integer conversion.
    if (!(sx > -2.0 && sx < p.width && sy > -2.0 && sy < p.height)) return 255;
    const int32_t x0 = static_cast<int32_t>(sx);
    const int32_t y0 = static_cast<int32_t>(sy);
    const double fx = sx - x0;
    const double fy = sy - y0;
    auto at = [&p](int32_t x, int32_t y) -> double {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) return 255.0;
        return p.data[static_cast<std::size_t>(y) * p.stride + static_cast<std::size_t>(x)];
    };
    double v = (1.0 - fx) * (1.0 - fy) * at(x0, y0);
    v = v + fx * (1.0 - fy) * at(x0 + 1, y0);
    v = v + fx * fy * at(x0 + 1, y0 + 1);
    v = v + (1.0 - fx) * fy * at(x0, y0 + 1);
    const double rounded = std::floor(v + 0.5);
    return static_cast<unsigned char>(rounded < 0.0 ? 0.0 : (rounded > 255.0 ? 255.0 : rounded));
}

// The polar unwrapping of one 8-bit plane around `c` out to radius `rmax`.
QxImage unwrapPlane(const QxImage& plane, const QxPoint& c, double rmax) {
    const Plane src = planeOf(plane);
    const int32_t width = src.width;
    const int32_t height = src.height;
    QxImage out = QxImage::qxCreateForOverwrite(width, height, 8);
    std::vector<double> cosines(static_cast<std::size_t>(width));
    std::vector<double> sines(static_cast<std::size_t>(width));
    for (int32_t j = 0; j < width; ++j) {
        const double theta = kQxTwoPi * j / width;
        cosines[j] = std::cos(theta);
        sines[j] = std::sin(theta);
    }
    const double cx = c.x;
    const double cy = c.y;
    for (int32_t i = 0; i < height; ++i) {
        const double r = i * rmax / height;
        unsigned char* dst = qxRowOf(out, i);
        for (int32_t j = 0; j < width; ++j) {
            dst[j] = sample(src, cosines[j] * r + cx, sines[j] * r + cy);
        }
    }
    return out;
}

// The inverse mapping of one 8-bit polar plane around `c` with radius `rmax`.
QxImage foldPlane(const QxImage& plane, const QxPoint& c, double rmax) {
    const Plane src = planeOf(plane);
    const int32_t width = src.width;
    const int32_t height = src.height;
    QxImage out = QxImage::qxCreateForOverwrite(width, height, 8);
    for (int32_t y = 0; y < height; ++y) {
        unsigned char* dst = qxRowOf(out, y);
        const double dy = static_cast<double>(y) - c.y;
        for (int32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - c.x;
            if (dx == 0.0 && dy == 0.0) {
                // (x, y) is the centre, so the centre lies inside the plane.
                dst[x] = src.data[static_cast<std::size_t>(y) * src.stride + static_cast<std::size_t>(x)];
                continue;
            }
            const double rho = std::hypot(dx, dy);
            double phi = std::atan2(dy, dx);
            if (phi < 0.0) phi += kQxTwoPi;
            dst[x] = sample(src, width * phi / kQxTwoPi, height * rho / rmax);
        }
    }
    return out;
}
}  // namespace

// ---------------------------------------------------------------------------
// Polar pair

QxImage QxImage::qxPolarImage(bool toCorners) const {
    qxRequirePixels(*this, "<QxImage::qxNormalizeGlobalImage()> Image Data is NULL!");
    auto unsupported = [] { throw QxException(11, "<QxImage::qxPolarImage()> Invalid Depth Value", nullptr, 0); };
    if (head.depth != 1 && head.depth != 8 && head.depth != 24) unsupported();
    // Centre and radius of the image itself, shared by its planes (for a
    // 1-bit image they equal those of its grey conversion).
    const QxPoint centre = qxCentroid();
    const double rmax = qxRmaxAround(*this, centre, toCorners);
    return qxApplyByDepth(
        *this, [&](const QxImage& plane) { return unwrapPlane(plane, centre, rmax); }, unsupported);
}

QxImage QxImage::qxCartesianImage(const QxPoint& centre, double rmax) const {
    qxRequirePixels(*this, "<QxImage::qxCartesianImage()> Image Data is NULL!");
    return qxApplyByDepth(
        *this, [&](const QxImage& plane) { return foldPlane(plane, centre, rmax); },
        [] { throw QxException(11, "<QxImage::qxCartesianImage> Invalid DepthValue", nullptr, 0); });
}

QxImage QxImage::qxCartesianImage() const {
    qxRequirePixels(*this, "<QxImage::qxCartesianImage()> Image Data is NULL!");
    const int32_t cx = head.width / 2;
    const int32_t cy = head.height / 2;
    return qxCartesianImage(QxPoint(cx, cy), std::hypot(static_cast<double>(cx), static_cast<double>(cy)));
}

// ---------------------------------------------------------------------------
// Contours

namespace {
// A copy of `work` (header and tags) whose pixels are to be overwritten; a
// failed allocation is reported as the contour's own failure.
QxImage contourBuffer(const QxImage& work) {
    try {
        return QxImage(work);
    } catch (const QxException& e) {
        if (e.qxGetCode() != 13) throw;
        QX_THROW(5, "<QxImage::qxContourImage()> Memory Allocation Error!");
    }
}

// Black pixels with a white 4-neighbour stay black; everything else,
// including the frame of first and last rows and columns, becomes white.
void traceContour(const QxImage& work, QxImage& out) {
    const int32_t width = work.qxGetWidth();
    const int32_t height = work.qxGetHeight();
    for (int32_t y = 0; y < height; ++y) {
        unsigned char* dst = qxRowOf(out, y);
        if (y == 0 || y == height - 1) {
            for (int32_t x = 0; x < width; ++x) dst[x] = 255;
            continue;
        }
        const unsigned char* up = qxRowOf(work, y - 1);
        const unsigned char* mid = qxRowOf(work, y);
        const unsigned char* down = qxRowOf(work, y + 1);
        dst[0] = 255;
        for (int32_t x = 1; x + 1 < width; ++x) {
            const bool edge = up[x] == 255 || down[x] == 255 || mid[x - 1] == 255 || mid[x + 1] == 255;
            dst[x] = (mid[x] == 0 && edge) ? 0 : 255;
        }
        dst[width - 1] = 255;
    }
}
}  // namespace

QxImage QxImage::qxContourImage() const {
    qxRequirePixels(*this, ",<QxImage::qxContourImage()> Image Data is NULL!");
    if (head.depth == 24) {
        QX_THROW(3, ">QxImage::qxContourImage()> Not Yet Implemented - 24 bit images!");
    }
    if (!qxIsGrayScaleBW()) {
        QX_THROW(3, "<QxImage::qxContourImage()> Not Yet Implemented - non black/white images!");
    }
    const bool binary = head.depth == 1;
    const QxImage grey = binary ? QxBitsPerPixelConverter::qxBinary2Gray(*this) : QxImage();
    const QxImage& work = binary ? grey : *this;
    QxImage out = contourBuffer(work);
    traceContour(work, out);
    if (binary) QxLogger::qxGetInstance()->qxPrint("Warning....returning grayscale image\n ", 2);
    return out;
}
