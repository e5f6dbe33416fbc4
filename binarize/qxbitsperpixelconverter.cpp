// Depth conversions and threshold binarization.
#include "binarize/qxbitsperpixelconverter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
const char* const kQxModule = "qxbitsperpixelconverter";

// The hot row kernels are plain loops written for the auto-vectoriser; they
// are built at -O3 whatever the build type and cloned for AVX2 with a
// run-time choice, so a baseline x86-64 build still gets wide vectors.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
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
    const int32_t whole = width / 8;
    // One row of 0/1 marks, padded to whole bytes with 0 so that the padding
    // bits come out clear.
    QxPixelBuffer mask(qxAllocPixels(static_cast<std::size_t>(outBytes) * 8));
    unsigned char* marks = mask.get();
    std::memset(marks, 0, static_cast<std::size_t>(outBytes) * 8);
    const unsigned char t = static_cast<unsigned char>(threshold);
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* src = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        unsigned char* dst = result.qxGetData() + static_cast<std::size_t>(y) * outBytes;
        thresholdRow(src, marks, width, t);
        for (int32_t j = 0; j < whole; ++j) dst[j] = packEight(marks + 8 * j);
        if (whole < outBytes) {
            for (int32_t x = width; x < 8 * outBytes; ++x) marks[x] = 0;
            dst[whole] = packEight(marks + 8 * whole);
        }
    }
    return result;
}
