// Depth conversions and threshold binarization.
#include "binarize/qxbitsperpixelconverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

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

// mask[x] = 1 where src[x] >= threshold[x], else 0.
QX_VECTOR_KERNEL
void thresholdRow(const unsigned char* __restrict src, const unsigned char* __restrict threshold,
                  unsigned char* __restrict mask, int32_t n) {
    for (int32_t x = 0; x < n; ++x) mask[x] = static_cast<unsigned char>(src[x] >= threshold[x]);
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

// Writes bytes from..outBytes-1 of a packed row: bit set where src[x] >=
// thr[x], padding bits clear. `marks` holds 8 x outBytes bytes of scratch.
void packThresholdTail(const unsigned char* src, const unsigned char* thr, unsigned char* dst, int32_t width,
                       int32_t outBytes, int32_t from, unsigned char* marks) {
    const int32_t start = 8 * from;
    if (start >= width) return;
    thresholdRow(src + start, thr + start, marks + start, width - start);
    for (int32_t x = width; x < 8 * outBytes; ++x) marks[x] = 0;
    for (int32_t j = from; j < outBytes; ++j) dst[j] = packEight(marks + 8 * j);
}

#ifdef QX_HAVE_AVX2_PATH
// 32 pixels at a time: compare, reverse each group of 8 bytes so that the
// first pixel lands in the most significant bit, and gather the sign bits.
// Returns the number of whole output bytes written.
__attribute__((target("avx2"))) int32_t packThresholdAvx2(const unsigned char* src, const unsigned char* thr,
                                                          unsigned char* dst, int32_t width) {
    const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(thr + x));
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

// meanOfThreeRow 16 pixels at a time: the interleaved bytes are split into
// their channels with byte shuffles (the compiler's own loop spends most of
// its time gathering every third byte), summed in 16 bits, and divided by 3
// as (sum * 43691) >> 17, which equals sum / 3 for every sum up to 765.
// Returns the number of pixels done.
__attribute__((target("avx2"))) int32_t meanOfThreeAvx2(const unsigned char* src, unsigned char* dst, int32_t n) {
    // For each channel, the bytes of the three 16-byte blocks that hold it
    // (-1: from another block), in pixel order.
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i b0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    const __m256i third = _mm256_set1_epi16(static_cast<short>(43691));
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const unsigned char* p = src + 3 * x;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, r0), _mm_shuffle_epi8(b, r1)),
                                       _mm_shuffle_epi8(c, r2));
        const __m128i g = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, g0), _mm_shuffle_epi8(b, g1)),
                                       _mm_shuffle_epi8(c, g2));
        const __m128i bl = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, b0), _mm_shuffle_epi8(b, b1)),
                                        _mm_shuffle_epi8(c, b2));
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(r), _mm256_cvtepu8_epi16(g)),
                                             _mm256_cvtepu8_epi16(bl));
        const __m256i mean = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, third), 1);
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), packed);
    }
    return x;
}
#endif

// dst[x] = (r + g + b) / 3 over one interleaved row of n pixels, the wide
// path first where the processor has it.
void meanOfThree(const unsigned char* src, unsigned char* dst, int32_t n) {
    int32_t done = 0;
#ifdef QX_HAVE_AVX2_PATH
    if (hasAvx2()) done = meanOfThreeAvx2(src, dst, n);
#endif
    meanOfThreeRow(src + 3 * static_cast<std::size_t>(done), dst + done, n - done);
}

// Packs one 8-bit row into a 1-bit row: bit set where src[x] >= thr[x].
void packThresholdRow(const unsigned char* src, const unsigned char* thr, unsigned char* dst, int32_t width,
                      int32_t outBytes, unsigned char* marks) {
    int32_t done = 0;
#ifdef QX_HAVE_AVX2_PATH
    if (hasAvx2()) done = packThresholdAvx2(src, thr, dst, width);
#endif
    packThresholdTail(src, thr, dst, width, outBytes, done, marks);
}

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
        meanOfThree(src + static_cast<std::size_t>(y) * image.qxGetRowBytes(),
                       dst + static_cast<std::size_t>(y) * width, width);
    }
    return result;
}

void QxBitsPerPixelConverter::qxMeanOfThreeRow(const unsigned char* rgb, unsigned char* grey, int32_t n) {
    meanOfThree(rgb, grey, n);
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
    // Scratch for one row of 0/1 marks, padded to whole bytes, and the
    // threshold repeated along a row.
    QxPixelBuffer scratch(qxAllocPixels(static_cast<std::size_t>(outBytes) * 8));
    QxPixelBuffer thresholds(qxAllocPixels(static_cast<std::size_t>(width)));
    std::memset(thresholds.get(), threshold, static_cast<std::size_t>(width));
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* src = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        unsigned char* dst = result.qxGetData() + static_cast<std::size_t>(y) * outBytes;
        packThresholdRow(src, thresholds.get(), dst, width, outBytes, scratch.get());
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

// ---------------------------------------------------------------------------
// Local adaptive binarization
//
// Floating-point sums are formed exactly as a plain pass would form them:
// each tile's and each window's sums of squares run over their pixels in
// raster order, one serial chain per tile. Speed comes from running many
// tiles' chains side by side (every chain keeps its own order), from tables
// of (v - mean)^2 where the mean is shared, and from integer sums and
// histograms where the order cannot matter.

namespace {
constexpr int32_t kNiblackLogLevel = 2;

// Truncation toward zero that saturates instead of overflowing (NaN gives 0);
// every threshold is clamped to 0..255 afterwards anyway.
int32_t truncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The tile grid of one call.
struct NiblackGrid {
    int32_t width;
    int32_t height;
    int64_t pixels;
    int32_t tile;    // threshwin_size, width and height of a tile
    int32_t border;  // boundary_size
    int32_t window;  // statwin_size
    int32_t nx;      // tiles across
    int32_t ny;      // tiles down
    int32_t full;    // tiles across that are a whole tile wide

    explicit NiblackGrid(const QxImage& image)
        : width(image.qxGetWidth()),
          height(image.qxGetHeight()),
          pixels(static_cast<int64_t>(width) * height) {
        tile = 2 * static_cast<int32_t>(std::log(static_cast<double>(pixels)));
        if (tile == 0) tile = 1;
        border = tile / 4;
        window = tile + 2 * border;
        nx = static_cast<int32_t>(std::ceil(static_cast<double>(width) / tile));
        ny = static_cast<int32_t>(std::ceil(static_cast<double>(height) / tile));
        full = width / tile;
    }
    int32_t tileWidth(int32_t i) const { return std::min((i + 1) * tile, width) - i * tile; }
    int32_t tileHeight(int32_t j) const { return std::min((j + 1) * tile, height) - j * tile; }
    // Origin and extent of a statistics window along one axis.
    int32_t windowStart(int32_t tileStart) const { return std::max(0, tileStart - border); }
    int32_t windowExtent(int32_t start, int32_t limit) const { return std::min(window, limit - start); }
};

// Level-2 log lines, formatted only when the logger prints them.
class NiblackLog {
public:
    NiblackLog() : logger(QxLogger::qxGetInstance()), on(logger->qxIsEnabled(kNiblackLogLevel)) {}
    bool enabled() const { return on; }
    template <typename... Args>
    void line(const char* format, Args... args) const {
        if (!on) return;
        if constexpr (sizeof...(Args) == 0)
            logger->qxPrintf(kNiblackLogLevel, "%s", format);  // a lone text is never a format
        else
            logger->qxPrintf(kNiblackLogLevel, format, args...);
    }

private:
    QxLogger* logger;
    bool on;
};

// Pass 1, integer part: the sum of every tile and, for Wolf/Jolion, the
// darkest pixel of the page.
void sumTiles(const QxImage& image, const NiblackGrid& g, bool wantMinimum, std::vector<int64_t>& sums,
              int32_t& minimum) {
    sums.assign(static_cast<std::size_t>(g.nx) * g.ny, 0);
    int32_t low = 255;
    for (int32_t y = 0; y < g.height; ++y) {
        const unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        int64_t* tileSums = sums.data() + static_cast<std::size_t>(y / g.tile) * g.nx;
        for (int32_t i = 0; i < g.nx; ++i) {
            const unsigned char* p = row + static_cast<std::size_t>(i) * g.tile;
            const int32_t w = g.tileWidth(i);
            uint32_t sum = 0;
            for (int32_t x = 0; x < w; ++x) sum += p[x];
            tileSums[i] += sum;
            if (wantMinimum) {
                for (int32_t x = 0; x < w; ++x) low = std::min<int32_t>(low, p[x]);
            }
        }
    }
    minimum = low;
}

// (v - mean)^2 for every byte value v, as the expression gives it per pixel.
struct SquareTable {
    double v[256];
    explicit SquareTable(double mean) {
        for (int32_t i = 0; i < 256; ++i) {
            const double d = i - mean;
            v[i] = d * d;
        }
    }
};

// The page's sum of (p - mean)^2 over its pixels in raster order, the same
// double a plain running sum gives, without waiting on each addition.
//
// While the running sum s stays in one binade [2^e, 2^(e+1)), it is a whole
// multiple m of that binade's unit u = 2^(e-52), and adding a term t gives
// (m + q) u with q = t / u rounded to the nearest whole number (t / u is
// exact: u is a power of two). So over a run of pixels that ends in the same
// binade, the rounded sums are m + the sum of the pixels' q, added as
// integers in any order. A run is taken that way when its q add up to less
// than the room left in the binade; a run that leaves it, or holds a term
// exactly halfway between two multiples of u (rounded to even, so it would
// depend on m), is summed one addition after another instead.
class PageSquareSum {
public:
    explicit PageSquareSum(const SquareTable& squares) : squares(squares) {}

    void addRow(const unsigned char* p, int32_t n) {
        for (int32_t x0 = 0; x0 < n; x0 += kRun) {
            const int32_t len = std::min(kRun, n - x0);
            if (!addRun(p + x0, len)) {
                for (int32_t x = 0; x < len; ++x) sum += squares.v[p[x0 + x]];
                regrid();
            }
        }
    }

    double total() const { return sum; }

private:
    static constexpr uint64_t kTop = uint64_t(1) << 53;  // m < 2^53 within a binade
    static constexpr uint64_t kOut = uint64_t(1) << 52;  // any q this large leaves the binade (m >= 2^52)
    static constexpr int32_t kRun = 2048;                // 2048 terms of at most kOut fit in 64 bits

    // The run's rounded sums as integers; false (sum untouched) when it
    // cannot be taken that way.
    bool addRun(const unsigned char* p, int32_t len) {
        if (unit == 0.0) return false;
        uint64_t q0 = 0, q1 = 0, q2 = 0, q3 = 0;
        int32_t x = 0;
        for (; x + 4 <= len; x += 4) {
            q0 += q[p[x]];
            q1 += q[p[x + 1]];
            q2 += q[p[x + 2]];
            q3 += q[p[x + 3]];
        }
        for (; x < len; ++x) q0 += q[p[x]];
        const uint64_t m = static_cast<uint64_t>(sum / unit) + q0 + q1 + q2 + q3;
        if (m >= kTop) return false;
        sum = static_cast<double>(m) * unit;
        return true;
    }

    // The unit of the binade the sum is in, and each term's q there (kOut
    // for a tie or a term too large). No unit below the normal range.
    void regrid() {
        if (!(sum >= std::numeric_limits<double>::min())) {
            unit = 0.0;
            return;
        }
        unit = std::ldexp(1.0, std::ilogb(sum) - 52);
        for (int32_t v = 0; v < 256; ++v) {
            const double r = squares.v[v] / unit;
            const double whole = std::floor(r);
            if (!(r < static_cast<double>(kOut)) || r - whole == 0.5) {
                q[v] = kOut;
            } else {
                q[v] = static_cast<uint64_t>(r - whole < 0.5 ? whole : whole + 1);
            }
        }
    }

    const SquareTable& squares;
    double sum = 0.0;
    double unit = 0.0;  // 0 until the sum is a normal number
    uint64_t q[256] = {};
};

// One row of kLanes tiles (tile l from p + l * step, w pixels each):
// s2[l] += (p - mean[l])^2 and, with s3, s3[l] += (p - mean[l])^3, pixel
// after pixel. Each tile's sums keep their raster order; they stay in
// registers across the row, and the tiles' chains run side by side.
template <int kLanes, bool kCubes>
void addTileRow(const unsigned char* p, int32_t step, int32_t w, const double* mean, double* s2, double* s3) {
    double a2[kLanes], a3[kLanes], m[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        a2[l] = s2[l];
        a3[l] = kCubes ? s3[l] : 0.0;
        m[l] = mean[l];
    }
    for (int32_t x = 0; x < w; ++x) {
        for (int l = 0; l < kLanes; ++l) {
            const double d = p[l * step + x] - m[l];
            const double d2 = d * d;
            a2[l] += d2;
            if (kCubes) a3[l] += d2 * d;
        }
    }
    for (int l = 0; l < kLanes; ++l) {
        s2[l] = a2[l];
        if (kCubes) s3[l] = a3[l];
    }
}

// addTileRow over the whole tiles of a row, several at a time (as many as
// the registers hold: fewer with the cubes).
template <bool kCubes>
void addTileRows(const unsigned char* row, const NiblackGrid& g, const double* mean, double* s2, double* s3) {
    constexpr int kGroup = kCubes ? 4 : 8;
    int32_t i = 0;
    for (; i + kGroup <= g.full; i += kGroup) {
        addTileRow<kGroup, kCubes>(row + static_cast<std::size_t>(i) * g.tile, g.tile, g.tile, mean + i, s2 + i,
                                   s3 + i);
    }
    for (; i < g.full; ++i) {
        addTileRow<1, kCubes>(row + static_cast<std::size_t>(i) * g.tile, g.tile, g.tile, mean + i, s2 + i, s3 + i);
    }
}

// Pass 1 with page statistics: per tile the sums of (p - mean)^2 and
// (p - mean)^3, and the page's sum of (p - page mean)^2 in raster order.
// Within a row, several tiles' chains run side by side.
double tileMoments(const QxImage& image, const NiblackGrid& g, const std::vector<double>& means,
                   const SquareTable& pageSquares, std::vector<double>& ssq, std::vector<double>& scub) {
    ssq.assign(means.size(), 0.0);
    scub.assign(means.size(), 0.0);
    PageSquareSum page(pageSquares);
    for (int32_t y = 0; y < g.height; ++y) {
        const unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        const std::size_t first = static_cast<std::size_t>(y / g.tile) * g.nx;
        const double* mean = means.data() + first;
        double* s2 = ssq.data() + first;
        double* s3 = scub.data() + first;
        addTileRows<true>(row, g, mean, s2, s3);
        for (int32_t x = g.full * g.tile; x < g.width; ++x) {  // the narrow last tile
            const double d = row[x] - mean[g.full];
            const double d2 = d * d;
            s2[g.full] += d2;
            s3[g.full] += d2 * d;
        }
        page.addRow(row, g.width);
    }
    return page.total();
}

// Pass 2: per tile the sum of squared distances to its class average.
void tileClassSquares(const QxImage& image, const NiblackGrid& g, const std::vector<unsigned char>& inverted,
                      double normalAverage, double invertedAverage, std::vector<double>& ssq) {
    ssq.assign(inverted.size(), 0.0);
    std::vector<double> average(inverted.size());
    for (std::size_t i = 0; i < inverted.size(); ++i) average[i] = inverted[i] ? invertedAverage : normalAverage;
    for (int32_t y = 0; y < g.height; ++y) {
        const unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        const std::size_t first = static_cast<std::size_t>(y / g.tile) * g.nx;
        double* s2 = ssq.data() + first;
        const double* mean = average.data() + first;
        addTileRows<false>(row, g, mean, s2, nullptr);
        for (int32_t x = g.full * g.tile; x < g.width; ++x) {  // the narrow last tile
            const double d = row[x] - mean[g.full];
            s2[g.full] += d * d;
        }
    }
}

// Sums of (p - mean[l])^2 over `lanes` windows of equal size w x h whose
// top-left pixels are origin[l], each window in raster order. Each lane
// looks its terms up in a table of the 256 values the expression can take.
template <int kLanes>
void windowSquares(const unsigned char* const* origin, int32_t stride, int32_t w, int32_t h, const double* mean,
                   double* out) {
    double table[kLanes][256];
    for (int l = 0; l < kLanes; ++l) {
        for (int32_t v = 0; v < 256; ++v) {
            const double d = v - mean[l];
            table[l][v] = d * d;
        }
    }
    double acc[kLanes];
    for (int l = 0; l < kLanes; ++l) acc[l] = 0.0;
    for (int32_t y = 0; y < h; ++y) {
        const std::size_t offset = static_cast<std::size_t>(y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            for (int l = 0; l < kLanes; ++l) acc[l] += table[l][origin[l][offset + x]];
        }
    }
    for (int l = 0; l < kLanes; ++l) out[l] = acc[l];
}

// Histograms and pixel sums of the pieces of one row of windows (h rows
// from `band`, the columns cut at `edges`), one table per piece. Four pieces
// are counted side by side, so that runs of equal pixels (paper) form four
// independent chains of increments rather than one.
void pieceHistograms(const unsigned char* band, int32_t stride, int32_t h, const std::vector<int32_t>& edges,
                     std::vector<std::array<int32_t, 256>>& hists, std::vector<int64_t>& sums) {
    const std::size_t pieces = hists.size();
    for (std::array<int32_t, 256>& hist : hists) hist.fill(0);
    std::size_t p = 0;
    for (; p + 4 <= pieces; p += 4) {
        int32_t* c0 = hists[p].data();
        int32_t* c1 = hists[p + 1].data();
        int32_t* c2 = hists[p + 2].data();
        int32_t* c3 = hists[p + 3].data();
        int32_t w[4];
        for (int k = 0; k < 4; ++k) w[k] = edges[p + k + 1] - edges[p + k];
        const int32_t common = std::min(std::min(w[0], w[1]), std::min(w[2], w[3]));
        int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int32_t y = 0; y < h; ++y) {
            const unsigned char* row = band + static_cast<std::size_t>(y) * stride;
            const unsigned char* r0 = row + edges[p];
            const unsigned char* r1 = row + edges[p + 1];
            const unsigned char* r2 = row + edges[p + 2];
            const unsigned char* r3 = row + edges[p + 3];
            for (int32_t x = 0; x < common; ++x) {
                ++c0[r0[x]];
                ++c1[r1[x]];
                ++c2[r2[x]];
                ++c3[r3[x]];
                s0 += r0[x];
                s1 += r1[x];
                s2 += r2[x];
                s3 += r3[x];
            }
            for (int32_t x = common; x < w[0]; ++x) {
                ++c0[r0[x]];
                s0 += r0[x];
            }
            for (int32_t x = common; x < w[1]; ++x) {
                ++c1[r1[x]];
                s1 += r1[x];
            }
            for (int32_t x = common; x < w[2]; ++x) {
                ++c2[r2[x]];
                s2 += r2[x];
            }
            for (int32_t x = common; x < w[3]; ++x) {
                ++c3[r3[x]];
                s3 += r3[x];
            }
        }
        sums[p] = s0;
        sums[p + 1] = s1;
        sums[p + 2] = s2;
        sums[p + 3] = s3;
    }
    for (; p < pieces; ++p) {
        int32_t* c = hists[p].data();
        const int32_t w = edges[p + 1] - edges[p];
        int64_t sum = 0;
        for (int32_t y = 0; y < h; ++y) {
            const unsigned char* r = band + static_cast<std::size_t>(y) * stride + edges[p];
            for (int32_t x = 0; x < w; ++x) {
                ++c[r[x]];
                sum += r[x];
            }
        }
        sums[p] = sum;
    }
}

int64_t windowSum(const unsigned char* origin, int32_t stride, int32_t w, int32_t h) {
    int64_t total = 0;
    for (int32_t y = 0; y < h; ++y) {
        const unsigned char* p = origin + static_cast<std::size_t>(y) * stride;
        uint32_t sum = 0;
        for (int32_t x = 0; x < w; ++x) sum += p[x];
        total += sum;
    }
    return total;
}

// The histogram of a window as the sum of its pieces' (pieces first ..
// last - 1), mirrored (count[v] of 255 - v) for an inverted tile.
void windowCounts(const std::vector<std::array<int32_t, 256>>& pieces, int32_t first, int32_t last, bool mirrored,
                  int32_t* count) {
    int32_t sum[256];
    std::memcpy(sum, pieces[first].data(), sizeof sum);
    for (int32_t p = first + 1; p < last; ++p) {
        const int32_t* h = pieces[p].data();
        for (int32_t v = 0; v < 256; ++v) sum[v] += h[v];
    }
    if (mirrored) {
        for (int32_t v = 0; v < 256; ++v) count[v] = sum[255 - v];
    } else {
        std::memcpy(count, sum, sizeof sum);
    }
}

// Page-level values every tile threshold uses.
struct NiblackClasses {
    int32_t method;
    double k;
    bool bimodal;         // the bimodal adjustment may apply
    double normalAverage;
    double normalSdev;
    double normalSdevAdj;
    double invertedAverage;  // mirrored: 255 - the inverted tiles' average
    double invertedSdev;
    double invertedSdevAdj;
    double pageMinimum;  // M of the Wolf/Jolion rule
    double maxSdev;      // largest tile deviation, 0 without page statistics
};

// One statistics window: its floored mean, deviation, pixel count and (for
// the modified rule) its histogram, mirrored for an inverted tile.
struct NiblackWindow {
    int32_t x0;
    int32_t y0;
    bool inverted;
    double m;
    double s;
    int32_t numpixels;
    int32_t count[256];
};

double ruleThreshold(const NiblackClasses& c, double m, double s) {
    const double k = c.k;
    switch (c.method) {
        case QX_NIBLACK:
        case QX_MODIFIED_NIBLACK: return k * s + m;
        case QX_SAUVOLA: return m * (1.0 + k * (1.0 - s / 128.0));
        case QX_WOLF_JOLION: {
            const double M = c.pageMinimum;
            // Without a spread of tile deviations the contrast term vanishes.
            const double contrast = c.maxSdev > 0.0 ? k * (s / c.maxSdev) * (m - M) : 0.0;
            return (1.0 + k) * m - k * M - contrast;
        }
        default: return 128.0;
    }
}

// smooth[i] for i >= from: the floored mean of the counts of bins i - 3 ..
// i + 3 (clipped to 0..255), from the running totals of the counts.
void smoothHistogram(const int32_t* total, int32_t from, int32_t* smooth) {
    int32_t i = from;
    for (; i < 4; ++i) smooth[i] = total[i + 3] / (i + 4);  // bins 0 .. i + 3
    // Whole spans of 7; unsigned, so the division becomes a multiplication.
    for (; i < 253; ++i) smooth[i] = static_cast<int32_t>(static_cast<uint32_t>(total[i + 3] - total[i - 4]) / 7u);
    for (; i < 256; ++i) smooth[i] = (total[255] - total[i - 4]) / (259 - i);  // bins i - 3 .. 255
}

// Threshold of one tile by the modified Niblack heuristics (before mirroring).
// `hist` is the window's (mirrored) histogram; the five per-tile log lines
// are written by the caller once the final threshold is known.
struct ModifiedNiblackTrace {
    int32_t mode;
    int32_t modecount;
    int32_t cutoff;
    int32_t climbindex;
    double avgcount;
    int32_t bincount;
    int32_t pixeltotal[256];
};

int32_t modifiedNiblack(const NiblackClasses& c, NiblackWindow& win, double cmean, double csdev, double csdevAdj,
                        int32_t gbackground, int32_t niblack, ModifiedNiblackTrace& tr, const NiblackLog& log) {
    const int32_t* count = win.count;
    tr.pixeltotal[0] = count[0];
    for (int32_t i = 1; i < 256; ++i) tr.pixeltotal[i] = tr.pixeltotal[i - 1] + count[i];

    // The histogram smoothed over 7 bins (fewer at the ends), floored. Only
    // the bins from the mean up (the mode search) and from 96 up (the climb)
    // are read, so only those are formed, each from the running totals.
    const int32_t start = static_cast<int32_t>(win.m);  // 0..255: a floored mean of bytes
    const int32_t from = std::min(start, 96);
    int32_t smooth[256];
    smoothHistogram(tr.pixeltotal, from, smooth);
    // Local copies: stores into the trace could alias the counts, which would
    // keep these in memory through the loops.
    int32_t mode = start;
    int32_t modecount = 0;
    for (int32_t i = start; i < 256; ++i) {
        if (smooth[i] > modecount) {
            modecount = smooth[i];
            mode = i;
        }
    }
    const int32_t cutoff = static_cast<int32_t>(0.3 * modecount) + 1;
    // The lowest bin from 96 to the mode that reaches the cutoff.
    int32_t climbindex = mode;
    for (int32_t i = 96; i <= mode; ++i) {
        if (smooth[i] >= cutoff) {
            climbindex = i;
            break;
        }
    }
    // The occupied bins below climbindex - 5 and their pixels (the empty
    // ones add nothing to the sum, so it is a running total).
    int32_t bincount = 0;
    for (int32_t i = 0; i <= climbindex - 6; ++i) bincount += count[i] > 0 ? 1 : 0;
    const int64_t binSum = climbindex >= 6 ? tr.pixeltotal[climbindex - 6] : 0;
    tr.mode = mode;
    tr.modecount = modecount;
    tr.cutoff = cutoff;
    tr.climbindex = climbindex;
    tr.bincount = bincount;
    tr.avgcount = tr.bincount > 0 ? static_cast<double>(binSum) / tr.bincount : 0.0;
    const int32_t below = std::max(0, tr.climbindex - 5);

    if (c.bimodal && 2.0 * csdev < win.s) {
        log.line("ADJUSTING FOR BIMODAL DISTRIBUTION:\n");
        log.line("mean = %4.8f\tsdev = %4.8f\tsdev_factor = %4.8f\tgsdev = %4.8f\nproduct = %4.8f\n", win.m, win.s,
                 2.0, csdev, 4.8 * 2.0 * csdev);
        int64_t total = 0;
        int64_t weighted = 0;
        for (int32_t i = below; i < 256; ++i) {
            total += count[i];
            weighted += static_cast<int64_t>(i) * count[i];
        }
        win.m = total > 0 ? static_cast<double>(weighted) / static_cast<double>(total) : 0.0;
        double squares = 0.0;
        for (int32_t i = below; i < 256; ++i) {
            const double d = i - win.m;
            squares += count[i] * (d * d);
        }
        win.s = total > 1 ? std::sqrt(squares / static_cast<double>(total - 1)) : 0.0;
        return truncToInt(4.0 * c.k * win.s + win.m);
    }
    const double numpixels = win.numpixels;
    if (0.00167 * numpixels <= tr.avgcount && 0.0714 * cmean < tr.bincount &&
        tr.climbindex < cmean - 0.75 * csdevAdj && tr.pixeltotal[below] < 0.25 * numpixels) {
        log.line("ADJUSTING FOR DROP IN CONTRAST:\n");
        const double contrast = -2.2 * c.k;
        for (int32_t t = 0; t < 256; ++t) {
            if (tr.pixeltotal[below] <= contrast * tr.pixeltotal[t]) return t;
        }
        return 256;
    }
    if (0.555 * csdevAdj > win.s) {
        log.line("ADJUSTING FOR PROBABLE BACKGROUND:\n");
        const int32_t v = truncToInt(4.0 * c.k * win.s + win.m);
        const int64_t gb = gbackground;
        return static_cast<int32_t>((gb + v) / 2 - std::llabs(gb - v) / 2);
    }
    return niblack;
}

// The threshold of one tile, clamped to 0..255 and mirrored back for an
// inverted tile.
int32_t tileThreshold(const NiblackClasses& c, NiblackWindow& win, const NiblackLog& log) {
    const double cmean = win.inverted ? c.invertedAverage : c.normalAverage;
    const double csdev = win.inverted ? c.invertedSdev : c.normalSdev;
    const double csdevAdj = win.inverted ? c.invertedSdevAdj : c.normalSdevAdj;
    const int32_t gbackground = truncToInt(cmean - 2.0 * csdevAdj);
    int32_t t = truncToInt(ruleThreshold(c, win.m, win.s));
    ModifiedNiblackTrace trace{};
    if (c.method == QX_MODIFIED_NIBLACK) {
        t = modifiedNiblack(c, win, cmean, csdev, csdevAdj, gbackground, t, trace, log);
    }
    if (win.inverted) t = 255 - t;
    t = std::min(255, std::max(0, t));
    if (c.method == QX_MODIFIED_NIBLACK && log.enabled()) {
        log.line("(%03d,%03d): mean = %4.8f\tsdev = %4.8f\tgbackground = %d\n", win.y0, win.x0, win.m, win.s,
                 gbackground);
        log.line("\t\tmode = %d\tmodecount = %d\tnumpixels = %d\n", trace.mode, trace.modecount, win.numpixels);
        log.line("\t\tthreshold = %d (cutoff = %d)\tclimbindex = %d\n", t, trace.cutoff, trace.climbindex);
        log.line("\t\tpixeltotal[%d] = %d\tavgcount = %4.8f\tbincount = %d\n", trace.climbindex - 5,
                 trace.pixeltotal[std::max(0, trace.climbindex - 5)], trace.avgcount, trace.bincount);
        log.line("\t\tpixeltotal[%d] = %d\tpixeltotal[%d] = %d\n", t, trace.pixeltotal[t], t - 1,
                 trace.pixeltotal[std::max(0, t - 1)]);
    }
    return t;
}

// The statistics windows of a row of tiles span the same rows and overlap
// their neighbours along x. Cut at every window edge, the columns fall into
// pieces that each window covers whole: a piece's histogram and sum are
// formed once per row of tiles, and a window's are the sums of its pieces'.
struct WindowPieces {
    std::vector<int32_t> edges;  // piece p spans columns edges[p] .. edges[p + 1] - 1
    std::vector<int32_t> first;  // window i covers pieces first[i] .. last[i] - 1
    std::vector<int32_t> last;

    explicit WindowPieces(const NiblackGrid& g) {
        for (int32_t i = 0; i < g.nx; ++i) {
            const int32_t ox = g.windowStart(i * g.tile);
            edges.push_back(ox);
            edges.push_back(ox + g.windowExtent(ox, g.width));
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        const auto piece = [this](int32_t x) {
            return static_cast<int32_t>(std::lower_bound(edges.begin(), edges.end(), x) - edges.begin());
        };
        for (int32_t i = 0; i < g.nx; ++i) {
            const int32_t ox = g.windowStart(i * g.tile);
            first.push_back(piece(ox));
            last.push_back(piece(ox + g.windowExtent(ox, g.width)));
        }
    }
    int32_t pieces() const { return static_cast<int32_t>(edges.size()) - 1; }
};

// Pass 3: the threshold of every tile from its statistics window.
void tileThresholds(const QxImage& image, const NiblackGrid& g, const NiblackClasses& c,
                    const std::vector<unsigned char>& inverted, const NiblackLog& log, std::vector<int32_t>& thresh) {
    thresh.assign(inverted.size(), 0);
    const int32_t stride = image.qxGetRowBytes();
    const bool wantHistogram = c.method == QX_MODIFIED_NIBLACK;
    const WindowPieces cut(g);
    const std::size_t pieces = static_cast<std::size_t>(cut.pieces());
    std::vector<std::array<int32_t, 256>> pieceHists(wantHistogram ? pieces : 0);
    std::vector<int64_t> pieceSums(pieces);
    std::vector<const unsigned char*> origin(static_cast<std::size_t>(g.nx));
    std::vector<int32_t> widths(static_cast<std::size_t>(g.nx));
    std::vector<double> means(static_cast<std::size_t>(g.nx));
    std::vector<double> squares(static_cast<std::size_t>(g.nx));
    NiblackWindow win;
    for (int32_t j = 0; j < g.ny; ++j) {
        const int32_t oy = g.windowStart(j * g.tile);
        const int32_t h = g.windowExtent(oy, g.height);
        const unsigned char* band = image.qxGetData() + static_cast<std::size_t>(oy) * stride;
        if (wantHistogram) {
            pieceHistograms(band, stride, h, cut.edges, pieceHists, pieceSums);
        } else {
            for (std::size_t p = 0; p < pieces; ++p) {
                pieceSums[p] = windowSum(band + cut.edges[p], stride, cut.edges[p + 1] - cut.edges[p], h);
            }
        }
        for (int32_t i = 0; i < g.nx; ++i) {
            const int32_t ox = g.windowStart(i * g.tile);
            widths[i] = g.windowExtent(ox, g.width);
            origin[i] = band + ox;
            int64_t sum = 0;
            for (int32_t p = cut.first[i]; p < cut.last[i]; ++p) sum += pieceSums[p];
            means[i] = static_cast<double>(sum) / (static_cast<double>(widths[i]) * h);
        }
        // Squares: eight windows of equal width at a time, each its own chain.
        int32_t i = 0;
        while (i < g.nx) {
            if (i + 8 <= g.nx && widths[i] == widths[i + 7]) {
                windowSquares<8>(&origin[i], stride, widths[i], h, &means[i], &squares[i]);
                i += 8;
            } else {
                windowSquares<1>(&origin[i], stride, widths[i], h, &means[i], &squares[i]);
                ++i;
            }
        }
        for (i = 0; i < g.nx; ++i) {
            const std::size_t index = static_cast<std::size_t>(j) * g.nx + i;
            const int64_t n = static_cast<int64_t>(widths[i]) * h;
            const double variance = n > 1 ? squares[i] / static_cast<double>(n - 1) : 0.0;
            win.x0 = i * g.tile;
            win.y0 = j * g.tile;
            win.inverted = inverted[index] != 0;
            win.m = std::floor(means[i]);
            win.s = std::pow(variance, 0.5);
            win.numpixels = static_cast<int32_t>(n);
            if (win.inverted) win.m = 255.0 - win.m;
            if (wantHistogram) windowCounts(pieceHists, cut.first[i], cut.last[i], win.inverted, win.count);
            thresh[index] = tileThreshold(c, win, log);
        }
    }
}

// A three-tap mean of the tile thresholds along each row of tiles, then
// along each column; the first and last tile of a row or column keep theirs.
std::vector<int32_t> smoothThresholds(const std::vector<int32_t>& thresh, int32_t nx, int32_t ny) {
    std::vector<int32_t> rows(thresh);
    for (int32_t j = 0; j < ny; ++j) {
        const int32_t* t = thresh.data() + static_cast<std::size_t>(j) * nx;
        int32_t* s = rows.data() + static_cast<std::size_t>(j) * nx;
        for (int32_t i = 0; i + 2 < nx; ++i) s[i + 1] = (t[i] + t[i + 1] + t[i + 2]) / 3;
    }
    std::vector<int32_t> out(rows);
    for (int32_t i = 0; i < nx; ++i) {
        for (int32_t j = 0; j + 2 < ny; ++j) {
            const std::size_t at = static_cast<std::size_t>(j) * nx + i;
            out[at + nx] = (rows[at] + rows[at + nx] + rows[at + 2 * static_cast<std::size_t>(nx)]) / 3;
        }
    }
    return out;
}
}  // namespace

QxImage QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(const QxImage& image, int32_t method, double k,
                                                                bool globalStats) {
    if (image.qxGetDepth() != 8) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack()> A QX_BYTE image expected in "
                    "QxImage::qxDownscaleGray2Binary_niblack!");
    }
    if (image.qxGetWidth() <= 0 || image.qxGetHeight() <= 0) {
        QX_THROW(7, "<QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack()> Image has no pixels (zero width "
                    "or height)");
    }
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack()> Image Data is NULL!");
    }
    const NiblackLog log;
    const NiblackGrid g(image);
    switch (method) {
        case QX_NIBLACK: log.line("Running Niblack's method with parameter k=%4.2f.\n", k); break;
        case QX_MODIFIED_NIBLACK: log.line("Running modified Niblack's method with parameter k =\t%4.2f.\n", k); break;
        case QX_SAUVOLA: log.line("Running Sauvola's method with parameter k=%4.2f.\n", k); break;
        case QX_WOLF_JOLION: log.line("Running method of Wolf/Jolion with gain =\t%4.2f.\n", k); break;
        default: break;
    }
    log.line("Thresh window: %d x %d. Stats window: %d x %d.\n", g.tile, g.tile, g.window, g.window);

    // Pass 1: classification of the tiles.
    const std::size_t tiles = static_cast<std::size_t>(g.nx) * g.ny;
    std::vector<int64_t> tileSums;
    int32_t pageMinimum = 255;
    sumTiles(image, g, method == QX_WOLF_JOLION, tileSums, pageMinimum);
    std::vector<int64_t> tilePixels(tiles);
    for (int32_t j = 0; j < g.ny; ++j) {
        for (int32_t i = 0; i < g.nx; ++i) {
            tilePixels[static_cast<std::size_t>(j) * g.nx + i] = static_cast<int64_t>(g.tileWidth(i)) * g.tileHeight(j);
        }
    }
    std::vector<unsigned char> inverted(tiles, 0);
    double maxSdev = 0.0;
    if (globalStats) {
        int64_t pageTotal = 0;
        for (const int64_t s : tileSums) pageTotal += s;
        const double gmean = static_cast<double>(pageTotal) / static_cast<double>(g.pixels);
        std::vector<double> means(tiles);
        for (std::size_t t = 0; t < tiles; ++t) {
            means[t] = static_cast<double>(tileSums[t]) / static_cast<double>(tilePixels[t]);
        }
        std::vector<double> ssq, scub;
        const double gssq = tileMoments(image, g, means, SquareTable(gmean), ssq, scub);
        const double gsdev = gssq > 0.0 ? std::sqrt(gssq / static_cast<double>(g.pixels - 1)) : 0.0;
        log.line("Global graylevel mean: %6.4f\n", gmean);
        log.line("Global graylevel standard deviation: %6.4f\n", gsdev);
        for (std::size_t t = 0; t < tiles; ++t) {
            const double n1 = static_cast<double>(tilePixels[t] - 1);
            const double bsdev = ssq[t] > 0.0 ? std::sqrt(ssq[t] / n1) : 0.0;
            const double m3 = scub[t] != 0.0 ? scub[t] / n1 : 0.0;
            maxSdev = std::max(maxSdev, bsdev);
            inverted[t] = means[t] < 127.5 && (200.0 * bsdev < m3 || 0.555 * gsdev > bsdev);
        }
    }
    double nrmsum = 0.0, invsum = 0.0;
    int64_t nrmtotal = 0, invtotal = 0;
    for (std::size_t t = 0; t < tiles; ++t) {
        if (inverted[t]) {
            invsum += static_cast<double>(tileSums[t]);
            invtotal += tilePixels[t];
        } else {
            nrmsum += static_cast<double>(tileSums[t]);
            nrmtotal += tilePixels[t];
        }
    }
    const double nrmavg = nrmtotal > 0 ? nrmsum / static_cast<double>(nrmtotal) : 0.0;
    const double invavg = invtotal > 0 ? invsum / static_cast<double>(invtotal) : 0.0;
    log.line("Image dimensions: width = %d\theight = %d\ttotal pixels = %d\n", g.width, g.height,
             static_cast<int>(g.pixels));
    log.line("Normal sum = %4.1f\ttotal pixels = %d\n", nrmsum, static_cast<int>(nrmtotal));
    log.line("Inverted sum = %4.1f\ttotal pixels = %d\n", invsum, static_cast<int>(invtotal));
    log.line("Number of pixels in image: %d\n", static_cast<int>(nrmtotal + invtotal));

    // Pass 2: spread of each class, with and without its high-contrast tiles.
    std::vector<double> classSquares;
    tileClassSquares(image, g, inverted, nrmavg, invavg, classSquares);
    double nrmssq = 0.0, invssq = 0.0, nrmssqAdj = 0.0, invssqAdj = 0.0;
    int64_t nrmtotalAdj = 0, invtotalAdj = 0;
    for (std::size_t t = 0; t < tiles; ++t) {
        const double ssq = classSquares[t];
        const bool high = ssq > 3600.0 * static_cast<double>(tilePixels[t]);
        if (inverted[t]) {
            invssq += ssq;
            if (high) {
                invtotalAdj += tilePixels[t];
                invssqAdj += ssq;
            }
        } else {
            nrmssq += ssq;
            if (high) {
                nrmtotalAdj += tilePixels[t];
                nrmssqAdj += ssq;
            }
        }
    }
    const auto spread = [](double squares, int64_t count) {
        return count > 1 ? std::sqrt(squares / static_cast<double>(count - 1)) : 0.0;
    };
    const double nrmsdev = spread(nrmssq, nrmtotal);
    const double invsdev = spread(invssq, invtotal);
    const double nrmsdevAdj =
        nrmtotal - nrmtotalAdj > 1 ? spread(nrmssq - nrmssqAdj, nrmtotal - nrmtotalAdj) : nrmsdev;
    const double invsdevAdj =
        invtotal - invtotalAdj > 1 ? spread(invssq - invssqAdj, invtotal - invtotalAdj) : invsdev;
    if (nrmtotal > 1) log.line("Normal text average = %4.8f\tsdev = %4.8f\n", nrmavg, nrmsdev);
    if (invtotal > 1) log.line("Inverted text average = %4.8f\tsdev = %4.8f\n", invavg, invsdev);
    log.line("nrmtotal = %d\tnrmtotal_adj = %d\tinvtotal = %d\tinvtotal_adj = %d\n", static_cast<int>(nrmtotal),
             static_cast<int>(nrmtotalAdj), static_cast<int>(invtotal), static_cast<int>(invtotalAdj));
    if (nrmtotal - nrmtotalAdj > 1) {
        log.line("Normal text average (adjusted) = %4.8f\tsdev = %4.8f\n", nrmavg, nrmsdevAdj);
    }
    if (invtotal - invtotalAdj > 1) {
        log.line("Inverted text average (adjusted) = %4.8f\tsdev = %4.8f\n", invavg, invsdevAdj);
    }

    NiblackClasses c{};
    c.method = method;
    c.k = k;
    c.bimodal = !(method == QX_MODIFIED_NIBLACK &&
                  (g.nx > 75 || g.ny > 75 ||
                   static_cast<double>(invtotalAdj) / static_cast<double>(invtotal + 1) < 0.02 ||
                   static_cast<double>(nrmtotalAdj) / static_cast<double>(nrmtotal + 1) < 0.02));
    c.normalAverage = nrmavg;
    c.normalSdev = nrmsdev;
    c.normalSdevAdj = nrmsdevAdj;
    c.invertedAverage = 255.0 - invavg;
    c.invertedSdev = invsdev;
    c.invertedSdevAdj = invsdevAdj;
    c.pageMinimum = pageMinimum;
    c.maxSdev = maxSdev;

    // Pass 3 and smoothing.
    std::vector<int32_t> thresh;
    tileThresholds(image, g, c, inverted, log, thresh);
    const std::vector<int32_t> smoothed = smoothThresholds(thresh, g.nx, g.ny);

    // Output: each pixel against its tile's threshold.
    QxImage result = newResult(image, 1);
    const int32_t outBytes = result.qxGetRowBytes();
    QxPixelBuffer marks(qxAllocPixels(static_cast<std::size_t>(outBytes) * 8));
    QxPixelBuffer rowThresholds(qxAllocPixels(static_cast<std::size_t>(g.width)));
    for (int32_t j = 0; j < g.ny; ++j) {
        for (int32_t x = 0; x < g.width; ++x) {
            rowThresholds.get()[x] = static_cast<unsigned char>(smoothed[static_cast<std::size_t>(j) * g.nx + x / g.tile]);
        }
        for (int32_t y = j * g.tile; y < std::min(g.height, (j + 1) * g.tile); ++y) {
            packThresholdRow(image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes(),
                             rowThresholds.get(), result.qxGetData() + static_cast<std::size_t>(y) * outBytes,
                             g.width, outBytes, marks.get());
        }
    }
    return result;
}
