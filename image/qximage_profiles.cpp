// Image statistics and profiles of QxImage: min-max normalizations, row and
// column sums, histograms, the black-and-white test, the ink centroid and
// the largest radius around it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "image/qximageops.h"
#include "image/qxlogger.h"

namespace {
const char* const kQxModule = "qximage";

// ---- min-max stretch ----------------------------------------------------------

// Stretches `count` bytes so that their smallest value becomes 0 and their
// largest 255: v -> (v - lo) x 255.0 / (hi - lo), truncated. Through a
// table of the 256 results, each computed exactly as the per-byte formula.
void stretchBytes(unsigned char* bytes, std::size_t count) {
    unsigned char lo = 255, hi = 0;
    for (std::size_t i = 0; i < count; ++i) {
        lo = std::min(lo, bytes[i]);
        hi = std::max(hi, bytes[i]);
    }
    if (hi <= lo) return;
    std::array<unsigned char, 256> table{};
    for (int v = lo; v <= hi; ++v) {
        table[static_cast<std::size_t>(v)] =
            static_cast<unsigned char>(static_cast<int32_t>((v - lo) * 255.0 / (hi - lo)));
    }
    for (std::size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

QxImage stretchedCopy(const QxImage& source) {
    QxImage copy(source);
    stretchBytes(copy.qxGetData(), static_cast<std::size_t>(copy.qxGetRowBytes()) * copy.qxGetHeight());
    return copy;
}

std::vector<int> zeroVector(std::size_t size) {
    try {
        return std::vector<int>(size, 0);
    } catch (const std::bad_alloc&) {
        QX_THROW(13, "Unable to allocate Memory");
    }
}

// ---- centroid ---------------------------------------------------------------

struct InkSums {
    uint64_t w = 0;  // sum of weights
    uint64_t x = 0;  // sum of column x weight
    uint64_t y = 0;  // sum of row x weight
};

// Columns per block of the grey row sum: within a block sum(i x w) stays
// below 255 x 4095 x 4096 / 2 < 2^32, so the inner loop runs in 32 bits
// (and vectorizes) while the totals are carried in 64.
constexpr int32_t kCentroidBlock = 4096;

// The ink sums of one block of at most kCentroidBlock grey pixels: *w =
// sum of 255 - v, *xw = sum of i x (255 - v) with i counted from the block's
// first pixel (both fit 32 bits by the block size).
void greyBlockScalar(const unsigned char* p, int32_t begin, int32_t n, uint64_t& w, uint64_t& xw) {
    uint32_t w32 = 0, xw32 = 0;
    for (int32_t i = begin; i < n; ++i) {
        const uint32_t wi = 255u - p[i];
        w32 += wi;
        xw32 += static_cast<uint32_t>(i) * wi;
    }
    w += w32;
    xw += xw32;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QX_CENTROID_AVX2 1

// The same sums 32 pixels at a time; returns the first pixel left to the
// scalar loop. Per group g of 32: W_g by byte sums, and sum j x w_j (j =
// 0..31) by byte-pair multiply-adds. The block total is
// sum 32 g W_g + sum J_g, where sum g W_g = (G - 1) sum W_g - sum over g of
// the W of the groups before g, all kept in vector lanes.
__attribute__((target("avx2"))) int32_t greyBlockAvx2(const unsigned char* p, int32_t n, uint64_t& w,
                                                      uint64_t& xw) {
    const int32_t groups = n / 32;
    if (groups == 0) return 0;
    const __m256i allOnes = _mm256_set1_epi8(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i ones16 = _mm256_set1_epi16(1);
    __m256i before = zero;  // W of the groups so far (4 x 64-bit lanes)
    __m256i sumBefore = zero;
    __m256i sumJ = zero;    // 8 x 32-bit lanes: at most 255 x 496 per group
    for (int32_t g = 0; g < groups; ++g) {
        const __m256i weight = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * g)), allOnes);
        sumBefore = _mm256_add_epi64(sumBefore, before);
        before = _mm256_add_epi64(before, _mm256_sad_epu8(weight, zero));
        sumJ = _mm256_add_epi32(sumJ, _mm256_madd_epi16(_mm256_maddubs_epi16(weight, index), ones16));
    }
    alignas(32) uint64_t lanes[4];
    alignas(32) uint64_t lanesBefore[4];
    alignas(32) uint32_t lanesJ[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), before);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanesBefore), sumBefore);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanesJ), sumJ);
    const uint64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    const uint64_t totalBefore = lanesBefore[0] + lanesBefore[1] + lanesBefore[2] + lanesBefore[3];
    uint64_t j = 0;
    for (uint32_t v : lanesJ) j += v;
    w += total;
    xw += 32 * (static_cast<uint64_t>(groups - 1) * total - totalBefore) + j;
    return 32 * groups;
}

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void addGreyRow(const unsigned char* row, int32_t width, uint64_t y, InkSums& s) {
    uint64_t rowW = 0;
    for (int32_t x0 = 0; x0 < width; x0 += kCentroidBlock) {
        const int32_t n = std::min(kCentroidBlock, width - x0);
        uint64_t w = 0, xw = 0;
        int32_t begin = 0;
#ifdef QX_CENTROID_AVX2
        if (cpuHasAvx2()) begin = greyBlockAvx2(row + x0, n, w, xw);
#endif
        greyBlockScalar(row + x0, begin, n, w, xw);
        rowW += w;
        s.x += xw + static_cast<uint64_t>(x0) * w;
    }
    s.w += rowW;
    s.y += y * rowW;
}

InkSums inkSums(const QxImage& image) {
    InkSums s;
    const int32_t width = image.qxGetWidth();
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* row = qxRowOf(image, y);
        switch (image.qxGetDepth()) {
            case 8:
                addGreyRow(row, width, static_cast<uint64_t>(y), s);
                break;
            case 24:
                for (int32_t x = 0; x < width; ++x) {
                    const unsigned char* p = row + 3 * x;
                    const uint64_t w = static_cast<uint64_t>((765 - p[0] - p[1] - p[2]) / 3);
                    s.w += w;
                    s.x += static_cast<uint64_t>(x) * w;
                    s.y += static_cast<uint64_t>(y) * w;
                }
                break;
            default:  // 1: a black (clear) bit weighs 255, as its grey value 0 would
                for (int32_t x = 0; x < width; ++x) {
                    if ((row[x >> 3] & (0x80u >> (x & 7))) == 0) {
                        s.w += 255;
                        s.x += 255 * static_cast<uint64_t>(x);
                        s.y += 255 * static_cast<uint64_t>(y);
                    }
                }
                break;
        }
    }
    return s;
}

// ---- radius ------------------------------------------------------------------

// Whether pixel x of a row is ink for the radius: not white (any byte below
// 255 for colour, a clear bit for binary).
bool isInk(const unsigned char* row, int32_t x, int32_t depth) {
    switch (depth) {
        case 8:
            return row[x] < 255;
        case 24:
            return row[3 * x] < 255 || row[3 * x + 1] < 255 || row[3 * x + 2] < 255;
        default:
            return (row[x >> 3] & (0x80u >> (x & 7))) == 0;
    }
}

// The largest squared distance from `c` to an ink pixel, -1 when there is
// none. In a row the farthest pixel is its first or last ink pixel.
int64_t farthestInk(const QxImage& image, const QxPoint& c) {
    const int32_t width = image.qxGetWidth();
    const int32_t depth = image.qxGetDepth();
    int64_t best = -1;
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* row = qxRowOf(image, y);
        int32_t first = 0;
        while (first < width && !isInk(row, first, depth)) ++first;
        if (first == width) continue;
        int32_t last = width - 1;
        while (!isInk(row, last, depth)) --last;
        const int64_t dy = static_cast<int64_t>(y) - c.y;
        for (const int32_t x : {first, last}) {
            const int64_t dx = static_cast<int64_t>(x) - c.x;
            best = std::max(best, dx * dx + dy * dy);
        }
    }
    return best;
}
}  // namespace

double qxRmaxAround(const QxImage& image, const QxPoint& c, bool toCorners) {
    if (toCorners) {
        const double w = image.qxGetWidth(), h = image.qxGetHeight();
        const double cx = c.x, cy = c.y;
        return std::max(std::max(std::hypot(cx, cy), std::hypot(w - cx, cy)),
                        std::max(std::hypot(w - cx, h - cy), std::hypot(cx, h - cy)));
    }
    const int32_t depth = image.qxGetDepth();
    if (depth != 1 && depth != 8 && depth != 24) {
        throw QxException(11, "<QxImage::qxRmax()> Invalid depth value", nullptr, 0);
    }
    const int64_t best = farthestInk(image, c);
    return best < 0 ? 0.0 : std::sqrt(static_cast<double>(best));
}

// ---------------------------------------------------------------------------
// Normalizations

QxImage QxImage::qxNormalizeGlobalImage() const {
    qxRequirePixels(*this, "<QxImage::qxNormalizeGlobalImage()> Image Data is NULL!");
    return stretchedCopy(*this);
}

QxImage QxImage::qxNormalizeGrayscaleImage() const {
    qxRequirePixels(*this, "<QxImage::qxNormalizeGrayscaleImage()> Image Data is NULL!");
    return stretchedCopy(*this);
}

QxImage QxImage::qxNormalizeColorImage() const {
    qxRequirePixels(*this, "<QxImage::qxNormalizeColorImage()> Image Data is NULL!");
    QxImage planes[3] = {qxGetChannelImage(0), qxGetChannelImage(1), qxGetChannelImage(2)};
    for (QxImage& plane : planes) {
        stretchBytes(plane.qxGetData(), static_cast<std::size_t>(plane.qxGetRowBytes()) * plane.qxGetHeight());
    }
    return qxMergeChannelImage(planes[0], planes[1], planes[2]);
}

QxImage QxImage::qxNormalizeImage() const {
    qxRequirePixels(*this, "<QxImage::qxNormalizeImage()> QxImage::qxNormalizeImage() Image Data is NULL!");
    switch (head.depth) {
        case 1:
            return QxImage(*this);
        case 8:
        case 24:
            return qxNormalizeGlobalImage();
        default:
            QX_THROW(3, "<QxImage::qxNormalizeImage()> Invalid depth type, method not implemented!");
    }
}

// ---------------------------------------------------------------------------
// Profiles and histograms

std::vector<int> QxImage::qxProjectProfile(int32_t direction) const {
    qxRequirePixels(*this, "<QxImage::qxProjectProfile()> Image Data is NULL!");
    if (head.depth != 8) {
        QX_THROW(3, "<QxImage::qxProjectProfile()> Only byte image is supported in qxProjectProfile");
    }
    if (direction != 1 && direction != 2) {
        QX_THROW(11, "<QxImage::qxProjectProfile()> Only supports Vertical and Horizontal flips");
    }
    const int32_t width = head.width;
    std::vector<int> sums = zeroVector(static_cast<std::size_t>(direction == 1 ? head.height : width));
    // Summed as unsigned (modular, never undefined); int and unsigned may
    // alias, so the vector's own storage serves as the accumulator.
    unsigned* acc = reinterpret_cast<unsigned*>(sums.data());
    for (int32_t y = 0; y < head.height; ++y) {
        const unsigned char* row = qxRowOf(*this, y);
        if (direction == 1) {
            unsigned s = 0;
            for (int32_t x = 0; x < width; ++x) s += row[x];
            acc[y] = s;
        } else {
            for (int32_t x = 0; x < width; ++x) acc[x] += row[x];
        }
    }
    return sums;
}

std::vector<int> QxImage::qxHistogramImage() const {
    qxRequirePixels(*this, "<QxImage::qxHistogramImage()> Image Data is NULL!");
    if (head.depth != 1 && head.depth != 8) {
        QX_THROW(11, "<QxImage::qxHistogramImage()>  Histgram Only supports Binary and Gray Image");
    }
    std::vector<int> counts = zeroVector(head.depth == 1 ? 2 : 256);
    const int32_t width = head.width;
    if (head.depth == 8) {
        for (int32_t y = 0; y < head.height; ++y) {
            const unsigned char* row = qxRowOf(*this, y);
            for (int32_t x = 0; x < width; ++x) ++counts[row[x]];
        }
        return counts;
    }
    // Padding bits after the last pixel of a row are masked off.
    const int32_t fullBytes = width / 8;
    const unsigned lastMask = (0xFF00u >> (width % 8)) & 0xFFu;
    int64_t white = 0;
    for (int32_t y = 0; y < head.height; ++y) {
        const unsigned char* row = qxRowOf(*this, y);
        for (int32_t n = 0; n < fullBytes; ++n) white += __builtin_popcount(row[n]);
        if (lastMask != 0) white += __builtin_popcount(row[fullBytes] & lastMask);
    }
    counts[1] = static_cast<int>(white);
    counts[0] = static_cast<int>(static_cast<int64_t>(width) * head.height - white);
    return counts;
}

bool QxImage::qxIsGrayScaleBW() const {
    qxRequirePixels(*this, "<QxImage::qxIsGrayScaleBW()> Image Data is NULL!");
    switch (head.depth) {
        case 1:
            return true;
        case 8:
            for (int32_t y = 0; y < head.height; ++y) {
                const unsigned char* row = qxRowOf(*this, y);
                for (int32_t x = 0; x < head.width; ++x) {
                    if (row[x] != 0 && row[x] != 255) return false;
                }
            }
            return true;
        case 24:
            QX_THROW(3, "<QxImage::qxIsGrayBW()> Not Implemented for Color Image in QxImage::qxIsGrayScaleBW !");
        default:
            QX_THROW(11, "<QxImage::qxIsGrayScaleBW()>  only support 1 and 8 bits");
    }
}

// ---------------------------------------------------------------------------
// Centroid and radius

QxPoint QxImage::qxCentroid() const {
    qxRequirePixels(*this, "QxCentroid: Image Data is NULL!", false);
    if (head.depth != 1 && head.depth != 8 && head.depth != 24) {
        throw QxException(11, "QxCentroid: Invalid Depth Value", nullptr, 0);
    }
    const InkSums s = inkSums(*this);
    if (s.w == 0) {
        if (head.depth != 24) {
            QxLogger::qxGetInstance()->qxPrintf(2, "%s", "<QxImage::qxCentroid> Image is blank, no centroid");
        }
        return QxPoint(0, 0);
    }
    return QxPoint(static_cast<int32_t>(s.x / s.w), static_cast<int32_t>(s.y / s.w));
}

double QxImage::qxRmax(bool toCorners) const {
    return qxRmaxAround(*this, qxCentroid(), toCorners);
}
