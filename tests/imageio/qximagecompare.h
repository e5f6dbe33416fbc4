#ifndef QX_TESTS_IMAGEIO_QXIMAGECOMPARE_H
#define QX_TESTS_IMAGEIO_QXIMAGECOMPARE_H

// Comparing decoded images: header fields and every pixel byte.

#include <gtest/gtest.h>

#include <string>

#include "image/qximage.h"
#include "qxtesthelpers.h"

inline Bytes qxTestPixelsOf(const QxImage& image) {
    const unsigned char* data = image.qxGetData();
    return Bytes(data, data + static_cast<size_t>(image.qxGetRowBytes()) * image.qxGetHeight());
}

/// Expects two decodes of the same input (file and memory) to agree fully.
inline void qxTestExpectSameImage(const QxImage& a, const QxImage& b, const std::string& what) {
    EXPECT_EQ(a.qxGetWidth(), b.qxGetWidth()) << what;
    EXPECT_EQ(a.qxGetHeight(), b.qxGetHeight()) << what;
    EXPECT_EQ(a.qxGetDepth(), b.qxGetDepth()) << what;
    EXPECT_EQ(a.qxGetFormat(), b.qxGetFormat()) << what;
    EXPECT_EQ(a.qxGetXResolution(), b.qxGetXResolution()) << what;
    EXPECT_EQ(a.qxGetYResolution(), b.qxGetYResolution()) << what;
    EXPECT_EQ(a.qxIsResolutionInInches(), b.qxIsResolutionInInches()) << what;
    EXPECT_TRUE(qxTestPixelsOf(a) == qxTestPixelsOf(b)) << what;
}

/// Packs grey bytes (0 or 255) to 1-bit rows, a set bit for >= 128, padding clear.
inline Bytes qxTestPackBits(const Bytes& grey, int width, int height) {
    const int rowBytes = (width + 7) / 8;
    Bytes bits(static_cast<size_t>(rowBytes) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (grey[static_cast<size_t>(y) * width + x] >= 128) bits[y * rowBytes + x / 8] |= 0x80 >> (x % 8);
        }
    }
    return bits;
}

#endif
