// Depth conversions and threshold binarization.
#include "binarize/qxbitsperpixelconverter.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QX_HAVE_AVX2_PATH 1
#endif

#include "binarize/qxmorphology.h"
#include "image/qxlogger.h"

namespace {
const char* const kQxModule = "qxbitsperpixelconverter";

// The hot row kernels are plain loops written for the auto-vectoriser; they
// are built at -O3 whatever the build type and cloned for AVX2 with a
// run-time choice, so a baseline x86-64 build still gets wide vectors.
// Not under ThreadSanitizer: the clones' ifunc resolver runs while the
// program is being relocated, before the sanitizer's runtime exists, and
// its instrumented code crashes there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define QX_VECTOR_KERNEL __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define QX_VECTOR_KERNEL
#endif

// dst[x] = (r + g + b) / 3 over one interleaved row of n pixels.
QX_VECTOR_KERNEL
void meanOfThreeRow(const unsigned char* __restrict src, unsigned char* __restrict dst, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t sum = static_cast<uint16_t>(src[3 * x] + src[3 * x + 1] + src[3 * x + 2]);
        dst[x] = static_cast<unsigned char>(sum / 3u);
    }
}

// mask[x] = 1 where src[x] >= threshold, else 0.
QX_VECTOR_KERNEL
void thresholdRow(const unsigned char* __restrict src, unsigned char* __restrict mask, int32_t n,
                  unsigned char threshold) {
    for (int32_t x = 0; x < n; ++x) mask[x] = static_cast<unsigned char>(src[x] >= threshold);
}

// Packs 8 mask bytes (0 or 1, pixel 0 first) into one byte, pixel 0 in the
// most significant bit.
inline unsigned char packEight(const unsigned char* mask) {
    uint64_t v;
    std::memcpy(&v, mask, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return static_cast<unsigned char>((v * UINT64_C(0x8040201008040201)) >> 56);
}

// Writes bytes from..outBytes-1 of a packed row: bit set where src >= t,
// padding bits clear. `marks` holds 8 x outBytes bytes of scratch.
void packThresholdTail(const unsigned char* src, unsigned char* dst, int32_t width, int32_t outBytes,
                       int32_t from, unsigned char t, unsigned char* marks) {
    const int32_t start = 8 * from;
    if (start >= width) return;
    thresholdRow(src + start, marks + start, width - start, t);
    for (int32_t x = width; x < 8 * outBytes; ++x) marks[x] = 0;
    for (int32_t j = from; j < outBytes; ++j) dst[j] = packEight(marks + 8 * j);
}

#ifdef QX_HAVE_AVX2_PATH
// 32 pixels at a time: compare, reverse each group of 8 bytes so that the
// first pixel lands in the most significant bit, and gather the sign bits.
// Returns the number of whole output bytes written.
__attribute__((target("avx2"))) int32_t packThresholdAvx2(const unsigned char* src, unsigned char* dst,
                                                          int32_t width, unsigned char t) {
    const __m256i tv = _mm256_set1_epi8(static_cast<char>(t));
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i pass = _mm256_cmpeq_epi8(_mm256_max_epu8(p, tv), p);  // p >= t
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(pass, reverse)));
        std::memcpy(dst + x / 8, &bits, 4);  // little-endian: byte k holds pixels 8k..8k+7
    }
    return x / 8;
}

// Asked once; __builtin_cpu_init makes the answer valid even when first
// asked from a static initialiser.
bool hasAvx2() {
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return avx2;
}
#endif

// dst[3x], dst[3x+1], dst[3x+2] = src[x] over one row of n pixels.
QX_VECTOR_KERNEL
void tripleRow(const unsigned char* __restrict src, unsigned char* __restrict dst, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        dst[3 * x] = src[x];
        dst[3 * x + 1] = src[x];
        dst[3 * x + 2] = src[x];
    }
}

// A fresh image of the given geometry, the source's resolutions, and an
// uninitialised buffer that the caller overwrites.
QxImage newResult(const QxImage& source, int32_t depth) {
    QxImage result = QxImage::qxCreateForOverwrite(source.qxGetWidth(), source.qxGetHeight(), depth);
    result.qxSetHead(source.qxGetWidth(), source.qxGetHeight(), depth, source.qxGetXResolution(),
                     source.qxGetYResolution(), source.qxIsResolutionInInches());
    return result;
}

// Eight grey bytes (0 or 255) per value of a 1-bit byte, most significant bit first.
struct BitExpansion {
    uint64_t bytes[256];
    BitExpansion() {
        for (int v = 0; v < 256; ++v) {
            unsigned char b[8];
            for (int k = 0; k < 8; ++k) b[k] = (v & (0x80 >> k)) ? 255 : 0;
            std::memcpy(&bytes[v], b, 8);
        }
    }
};
const BitExpansion kBitExpansion;

// Writes the 0/255 expansion of one 1-bit row of `width` pixels.
void expandBitRow(const unsigned char* src, unsigned char* dst, int32_t width) {
    const int32_t whole = width / 8;
    for (int32_t j = 0; j < whole; ++j) std::memcpy(dst + 8 * j, &kBitExpansion.bytes[src[j]], 8);
    const int32_t rest = width - 8 * whole;
    if (rest > 0) std::memcpy(dst + 8 * whole, &kBitExpansion.bytes[src[whole]], static_cast<std::size_t>(rest));
}
}  // namespace

// ---------------------------------------------------------------------------
// Depth conversions

QxImage QxBitsPerPixelConverter::qxBinary2Gray(const QxImage& image) {
    if (image.qxGetDepth() != 1) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxBinary2Gray> Binary image expected in QxImage::qxBinary2Gray!");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxBinary2Gray> Image Data is NULL!");
    }
    QxImage result = newResult(image, 8);
    const int32_t width = image.qxGetWidth();
    const unsigned char* src = image.qxGetData();
    unsigned char* dst = result.qxGetData();
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        expandBitRow(src + static_cast<std::size_t>(y) * image.qxGetRowBytes(),
                     dst + static_cast<std::size_t>(y) * width, width);
    }
    return result;
}

QxImage QxBitsPerPixelConverter::qxGray2Color(const QxImage& image) {
    if (image.qxGetDepth() != 8) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxGray2Color()> Gray image expected in QxImage::qxGray2Color!");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxGray2Color()> Image Data is NULL!");
    }
    QxImage result = newResult(image, 24);
    const int32_t width = image.qxGetWidth();
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        tripleRow(image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes(),
                  result.qxGetData() + static_cast<std::size_t>(y) * result.qxGetRowBytes(), width);
    }
    return result;
}

QxImage QxBitsPerPixelConverter::qxBinary2Color(const QxImage& image) {
    if (image.qxGetDepth() != 1) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxBinary2Color()> Binary image expected in QxImage::qxBinary2Color!");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxBinary2Color()> Image Data is NULL!");
    }
    QxImage result = newResult(image, 24);
    const int32_t width = image.qxGetWidth();
    QxPixelBuffer row(qxAllocPixels(static_cast<std::size_t>(width)));
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        expandBitRow(image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes(), row.get(), width);
        tripleRow(row.get(), result.qxGetData() + static_cast<std::size_t>(y) * result.qxGetRowBytes(), width);
    }
    return result;
}

QxImage QxBitsPerPixelConverter::qxConvertImage(const QxImage& image, int32_t target) {
    const int32_t depth = image.qxGetDepth();
    switch (target) {
        case QX_BINARY:
            if (depth == 1) return QxImage(image);
            if (depth == 8) {
                QX_THROW(11, "<QxBitsPerPixelConverter::qxConvertImage()> User must downscale from Grayscale to "
                             "Binary before performing this function");
            }
            if (depth == 24) {
                QX_THROW(11, "<QxBitsPerPixelConverter::qxConvertImage()> User must downscale from Color to "
                             "Binary before performing this function");
            }
            QX_THROW(11, "<QxBitsPerPixelConverter::qxConvertImage()> QxBitsPerPixelConverter::qxConvertImage() "
                         "Only supports Upscaling of images.!");
        case QX_BYTE:
            if (depth == 1) return qxBinary2Gray(image);
            if (depth == 8) return QxImage(image);
            if (depth == 24) {
                QX_THROW(11, "<QxBitsPerPixelConverter::qxConvertImage()> User must downscale from Color to "
                             "Grayscale before performing this function");
            }
            QX_THROW(3, "<QxBitsPerPixelConverter::qxConvertImage()> Not Yet Implemented!");
        case QX_COLOR:
            if (depth == 1) return qxBinary2Color(image);
            if (depth == 8) return qxGray2Color(image);
            if (depth == 24) return QxImage(image);
            QX_THROW(3, "<QxBitsPerPixelConverter::qxConvertImage()> Not Yet Implemented!");
        default:
            QX_THROW(11, "<QxBitsPerPixelConverter::qxConvertImage()> QxBitsPerPixelConverter::qxConvertImage() "
                         "Only Supports 1, 8 and 24 bit images!");
    }
}

QxImage QxBitsPerPixelConverter::qxDownscaleColor2Gray(const QxImage& image) {
    if (image.qxGetData() == nullptr || image.qxGetDepth() != 24) {
        // The errors of the channel extraction this conversion is defined by.
        (void)image.qxGetChannelImage(0);
    }
    QxImage result = newResult(image, 8);
    const int32_t width = image.qxGetWidth();
    const unsigned char* src = image.qxGetData();
    unsigned char* dst = result.qxGetData();
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        meanOfThreeRow(src + static_cast<std::size_t>(y) * image.qxGetRowBytes(),
                       dst + static_cast<std::size_t>(y) * width, width);
    }
    return result;
}

QxImage QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(const QxImage& image, float w0, float w1, float w2) {
    if (image.qxGetDepth() != 24) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted()> 24-bit color image required in "
                    "qxDownscaleColor2Gray_weighted.");
    }
    // Negative and non-finite weights alike (NaN fails every comparison).
    const auto acceptable = [](float w) { return w >= 0.0f && std::isfinite(w); };
    if (!acceptable(w0) || !acceptable(w1) || !acceptable(w2)) {
        QX_THROW(14, "<QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted()> All weights must be positive in "
                     "qxDownscaleColor2Gray_weighted.");
    }
    const float sum = w0 + w1 + w2;
    if (!(sum > 0.0f) || !std::isfinite(sum)) {
        QX_THROW(14, "<QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted()> At least one weight must be "
                     "above zero in qxDownscaleColor2Gray_weighted.");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted()> Image Data is NULL!");
    }
    QxImage result = newResult(image, 8);
    const double d0 = w0, d1 = w1, d2 = w2, divisor = sum;
    const int32_t width = image.qxGetWidth();
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* src = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        unsigned char* dst = result.qxGetData() + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const double v = (src[3 * x] * d0 + src[3 * x + 1] * d1 + src[3 * x + 2] * d2) / divisor;
            // v lies in 0..255 up to rounding (the weights are finite and non-negative).
            dst[x] = static_cast<unsigned char>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFu);
        }
    }
    return result;
}

QxImage QxBitsPerPixelConverter::qxReduceColors(const QxImage& image, bool* reduced) {
    if (reduced != nullptr) *reduced = false;
    const int32_t depth = image.qxGetDepth();
    if (depth == 1) return qxBinary2Color(image);
    if (depth == 8) return qxGray2Color(image);
    if (depth != 24) {
        QX_THROW(11, "<QxBitsPerPixelConverter::qxReduceColors()> Only 1, 8 and 24 bit images are supported!");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxReduceColors()> Image Data is NULL!");
    }

    // Count distinct colours until the 257th: open addressing over 338 slots,
    // home slot r ^ g ^ b, linear probing.
    constexpr int32_t kSlots = 338;
    constexpr int32_t kEmpty = -8;
    constexpr int32_t kMaxColors = 256;
    int32_t table[kSlots];
    for (int32_t& slot : table) slot = kEmpty;
    int32_t held = 0;
    bool tooMany = false;
    const int32_t width = image.qxGetWidth();
    for (int32_t y = 0; y < image.qxGetHeight() && !tooMany; ++y) {
        const unsigned char* p = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const int32_t key = (p[0] << 16) | (p[1] << 8) | p[2];
            int32_t slot = p[0] ^ p[1] ^ p[2];
            while (table[slot] != kEmpty && table[slot] != key) slot = (slot + 1) % kSlots;
            if (table[slot] == key) continue;
            if (held == kMaxColors) {
                tooMany = true;
                break;
            }
            table[slot] = key;
            ++held;
        }
    }
    if (!tooMany) return QxImage(image);

    if (reduced != nullptr) *reduced = true;
    QxLogger::qxGetInstance()->qxPrint("Color reduction in high color image.\n", 2);

    // Six levels per channel, 0 to 255 in steps of 255 / 5; palette index
    // i0 * 36 + i1 * 6 + i2.
    constexpr int32_t kLevels = 6;
    const float step = 255.0f / static_cast<float>(kLevels - 1);
    unsigned char levels[kLevels];
    int32_t count = 0;
    for (float level = 0.0f; count < kLevels && qxRound(level) < 256; level += step) {
        levels[count++] = static_cast<unsigned char>(qxRound(level));
    }
    // byte / (256 / 6) truncated; the quotient is taken in double precision
    // so that 128 / 42.666668 stays just below 3.
    const double divisor = static_cast<float>(256.0f / static_cast<float>(kLevels));
    unsigned char quantized[256];
    for (int32_t v = 0; v < 256; ++v) quantized[v] = levels[static_cast<int32_t>(v / divisor)];

    QxImage result(image);
    for (int32_t y = 0; y < result.qxGetHeight(); ++y) {
        unsigned char* p = result.qxGetData() + static_cast<std::size_t>(y) * result.qxGetRowBytes();
        for (int32_t i = 0; i < 3 * width; ++i) p[i] = quantized[p[i]];
    }
    return result;
}

// ---------------------------------------------------------------------------
// Threshold binarization

QxImage QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(const QxImage& image, int32_t threshold) {
    if (image.qxGetDepth() != 8) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleGray2Binary_global()> A QX_BYTE image expected "
                    "in QxImage::qxDownscaleGray2Binary_global!");
    }
    if (threshold < 0 || threshold > 255) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleGray2Binary_global()> threshold must between 0 and 255");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxDownscaleGray2Binary_global()> Image Data is NULL!");
    }
    QxImage result = newResult(image, 1);
    const int32_t width = image.qxGetWidth();
    const int32_t outBytes = result.qxGetRowBytes();
    // Scratch for one row of 0/1 marks, padded to whole bytes.
    QxPixelBuffer scratch(qxAllocPixels(static_cast<std::size_t>(outBytes) * 8));
    const unsigned char t = static_cast<unsigned char>(threshold);
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* src = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        unsigned char* dst = result.qxGetData() + static_cast<std::size_t>(y) * outBytes;
        int32_t done = 0;
#ifdef QX_HAVE_AVX2_PATH
        if (hasAvx2()) done = packThresholdAvx2(src, dst, width, t);
#endif
        packThresholdTail(src, dst, width, outBytes, done, t, scratch.get());
    }
    return result;
}

QxImage QxBitsPerPixelConverter::qxDownscaleColor2Binary_threshold(const QxImage& image, int32_t t0, int32_t t1,
                                                                   int32_t t2) {
    if (image.qxGetChannels() == 1) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleColor2Binary_threshold()> A Color image is expected in "
                    "percentThresholdBinarization!!");
    }
    QxImage plane0 = image.qxGetChannelImage(0);
    QxImage plane1 = image.qxGetChannelImage(1);
    QxImage plane2 = image.qxGetChannelImage(2);
    QxImage pass0 = qxBinary2Gray(qxDownscaleGray2Binary_global(plane0, t0));
    QxImage pass1 = qxBinary2Gray(qxDownscaleGray2Binary_global(plane1, t1));
    QxImage pass2 = qxBinary2Gray(qxDownscaleGray2Binary_global(plane2, t2));
    // The mean of three 0/255 planes is 255 only where all three passed.
    return qxDownscaleGray2Binary_global(
        qxDownscaleColor2Gray(QxImage::qxMergeChannelImage(pass0, pass1, pass2)), 240);
}

QxImage QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold(const QxImage& image, double fraction) {
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold()> Percentage must be from "
                    "0.0 to 1.0 !!");
    }
    if (image.qxGetChannels() == 1) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold()> A Color image is "
                    "expected in percentThresholdBinarization!!");
    }
    if (image.qxGetData() == nullptr || image.qxGetDepth() != 24) {
        (void)image.qxGetChannelImage(0);  // its errors, as in the threshold step
    }
    int32_t low[3] = {255, 255, 255};
    int32_t high[3] = {0, 0, 0};
    const int32_t width = image.qxGetWidth();
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* p = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        for (int32_t x = 0; x < width; ++x, p += 3) {
            for (int32_t k = 0; k < 3; ++k) {
                if (p[k] < low[k]) low[k] = p[k];
                if (p[k] > high[k]) high[k] = p[k];
            }
        }
    }
    int32_t t[3];
    for (int32_t k = 0; k < 3; ++k) t[k] = static_cast<int32_t>(fraction * (low[k] + high[k]));
    return qxDownscaleColor2Binary_threshold(image, t[0], t[1], t[2]);
}

QxImage QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(const QxImage& image, int32_t percent) {
    if (percent < 0 || percent > 100) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization()> Percentage must be from "
                    "0 to 100 !!");
    }
    return qxDownscaleColor2Binary_percentThreshold(image, percent / 100.0);
}

QxImage QxBitsPerPixelConverter::qxDownscaleColor2Binary_luma(const QxImage& image) {
    const QxImage luma = QxMorphology::qxBlur(image, 1).qxConvertToYcrCb();
    return qxDownscaleColor2Binary_threshold(luma, 195, 0, 0);
}
