// Shared fixtures of the whole-image operation tests: random images of every
// depth, pixel reads through the accessors (independent of the raw loops
// under test), and capture of level-2 log lines.
#ifndef QX_TESTS_IMAGE_QXOPSTESTSUPPORT_H
#define QX_TESTS_IMAGE_QXOPSTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "image/qxlogger.h"

/// A width x height image of `depth` whose every byte (row padding included)
/// is pseudo-random; `inkShare` of 0..256 biases grey bytes toward white so
/// that images are page-like (256: uniform bytes).
inline QxImage qxTestRandomImage(int32_t width, int32_t height, int32_t depth, uint32_t seed,
                                 int inkShare = 256) {
    QxImage image = QxImage::qxCreateForOverwrite(width, height, depth);
    const std::size_t count = static_cast<std::size_t>(image.qxGetRowBytes()) * height;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned v = seed >> 24;
        image.qxGetData()[i] = static_cast<unsigned char>(((seed >> 16) & 255u) < static_cast<unsigned>(inkShare) ? v : 255u);
    }
    return image;
}

/// Channel k (0 for depth 1 and 8) of pixel (x, y), read with the accessors.
inline int qxTestPixel(const QxImage& image, int32_t x, int32_t y, int k = 0) {
    if (image.qxGetDepth() != 24) return image.qxGetPixelScale(x, y);
    unsigned char rgb[3];
    image.qxGetPixel(x, y, &rgb[0], &rgb[1], &rgb[2]);
    return rgb[k];
}

inline std::vector<unsigned char> qxTestBytes(const QxImage& image) {
    const unsigned char* p = image.qxGetData();
    return std::vector<unsigned char>(p, p + static_cast<std::size_t>(image.qxGetRowBytes()) * image.qxGetHeight());
}

/// What the logger prints on standard output at level 2 while `f` runs.
template <typename F>
std::string qxTestLogged(F&& f) {
    std::fflush(stdout);
    QxLogger::qxGetInstance()->qxSetLogLevel(2);
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
        QxLogger::qxGetInstance()->qxSetLogLevel(3);
        throw;
    }
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    QxLogger::qxGetInstance()->qxSetLogLevel(3);
    return printed;
}

/// Expects `statement` to throw QxException with `code` and exactly `text`
/// as the message's text (after any "module:line: " prefix).
#define EXPECT_QX_TEXT(statement, code, text)                                              \
    do {                                                                                   \
        try {                                                                              \
            statement;                                                                     \
            ADD_FAILURE() << "no exception from " #statement;                              \
        } catch (const QxException& e) {                                                   \
            EXPECT_EQ(e.qxGetCode(), (code)) << e.what();                                  \
            const std::string m = e.qxGetMessage(), t = (text);                            \
            EXPECT_TRUE(m.size() >= t.size() && m.compare(m.size() - t.size(), t.size(), t) == 0) \
                << m;                                                                      \
        }                                                                                  \
    } while (0)

#endif
