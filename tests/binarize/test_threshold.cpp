// Threshold binarizations of QxBitsPerPixelConverter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "tests/qxtestsupport.h"

// Nine pixels need two bytes per row, packed from the top bit down with a set bit for a passing
// pixel: row 0 with pixel 3 failing is 1110 1111 = 0xEF, and its second byte holds only pixel 8 in
// the top bit. Bytes 2 and 3 are row 1. The resolution must carry over to the binary image.
TEST(GlobalThreshold, NineWideKeepsPaddingClear) {
    QxImage grey(9, 2, 8);  // all 255: every real pixel passes
    grey.qxGetData()[3] = 10;
    grey.qxSetXResolution(200.0f);
    QxImage bin = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 128);
    ASSERT_EQ(bin.qxGetDepth(), 1);
    ASSERT_EQ(bin.qxGetRowBytes(), 2);
    EXPECT_EQ(bin.qxGetXResolution(), 200.0f);
    EXPECT_EQ(bin.qxGetData()[0], 0xEF);  // pixel 3 black
    EXPECT_EQ(bin.qxGetData()[1], 0x80);  // pixel 8 set, 7 padding bits clear
    EXPECT_EQ(bin.qxGetData()[2], 0xFF);
    EXPECT_EQ(bin.qxGetData()[3], 0x80);
}

// Passing means value >= threshold, so 0 passes all four pixels (0xF0) and 255 passes only the
// last (0x10). Thresholds outside 0..255 are refused with code 7.
TEST(GlobalThreshold, BoundsOfTheThreshold) {
    QxImage grey = qxTestGrey(4, 1, {0, 1, 254, 255});
    QxImage all = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 0);
    EXPECT_EQ(all.qxGetData()[0], 0xF0);
    QxImage top = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 255);
    EXPECT_EQ(top.qxGetData()[0], 0x10);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 256), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, -1), 7);
}

// Depths 1 and 24 are refused with code 7. An 8-bit image made by qxInitImage with false as its
// last argument passes that depth rule but still fails, with code 5.
TEST(GlobalThreshold, Errors) {
    QxImage bin(3, 3, 1), color(3, 3, 24), empty;
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(bin, 127), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(color, 127), 7);
    empty.qxInitImage(3, 3, 8, false);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(empty, 127), 5);
}

// Matches a bit-by-bit reference for widths around every byte and vector length.
TEST(GlobalThreshold, MatchesPixelByPixelReference) {
    // A fixed seed keeps the random pixels and thresholds the same on every run.
    std::mt19937 rng(3);
    for (int32_t w : {1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100}) {
        QxImage grey(w, 3, 8);
        // The grey buffer is filled and read as exactly w bytes per row, with no row padding.
        for (int32_t i = 0; i < w * 3; ++i) grey.qxGetData()[i] = static_cast<unsigned char>(rng());
        const int32_t t = static_cast<int32_t>(rng() % 256);
        QxImage bin = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, t);
        for (int32_t y = 0; y < 3; ++y) {
            // The loop runs over every bit of each packed row, padding included, so bits at x >= w
            // must read as clear.
            for (int32_t x = 0; x < bin.qxGetRowBytes() * 8; ++x) {
                const bool expect = x < w && grey.qxGetData()[y * w + x] >= t;
                ASSERT_EQ(qxTestBit(bin, x, y), expect) << "width " << w << " x " << x;
            }
        }
    }
}

namespace {
// Builds a one-row, 24-bit image with one pixel per triple, left to right, handing the three
// values to qxSetPixel in the order given.
QxImage colourRow(std::initializer_list<std::array<int, 3>> pixels) {
    QxImage img(static_cast<int32_t>(pixels.size()), 1, 24);
    int32_t x = 0;
    for (const auto& p : pixels) {
        img.qxSetPixel(x++, 0, static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]),
                       static_cast<unsigned char>(p[2]));
    }
    return img;
}
}  // namespace

// With thresholds 128, 0, 0, only pixel 1 fails (127 < 128), giving 1011 = 0xB0. Raising the
// second threshold to 10 also drops pixel 0 (0) and pixel 2 (9); pixel 3 has exactly 10 and
// passes.
TEST(ColorThreshold, AllThreeChannelsMustPass) {
    QxImage img = colourRow({{128, 0, 0}, {127, 255, 255}, {255, 9, 9}, {200, 10, 10}});
    QxImage bin = QxBitsPerPixelConverter::qxDownscaleColor2Binary_threshold(img, 128, 0, 0);
    EXPECT_EQ(bin.qxGetData()[0], 0xB0);  // pixels 0, 2, 3
    QxImage both = QxBitsPerPixelConverter::qxDownscaleColor2Binary_threshold(img, 128, 10, 0);
    EXPECT_EQ(both.qxGetData()[0], 0x10);  // pixel 3 only
}

// A grey image and a per-channel threshold of 256 are both refused with code 7.
TEST(ColorThreshold, Errors) {
    QxImage grey(3, 1, 8), color(3, 1, 24);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Binary_threshold(grey, 1, 1, 1), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Binary_threshold(color, 1, 256, 1), 7);
}

// The values straddle the threshold: 105 passes and 104 fails, so 200 and 105 set bits 0 and 2
// (1010 = 0xA0).
TEST(PercentThreshold, ThresholdFromChannelRange) {
    // Channel 0 runs 10..200 (t = 105), its maximum only in the first pixel.
    QxImage img = colourRow({{200, 0, 0}, {10, 0, 0}, {105, 0, 0}, {104, 0, 0}});
    QxImage bin = QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold(img, 0.5);
    EXPECT_EQ(bin.qxGetData()[0], 0xA0);  // 200 and 105 pass
    // The percent form takes a whole percent, and 50 must give the same image as the fraction 0.5.
    QxImage same = QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(img, 50);
    EXPECT_EQ(same.qxGetData()[0], 0xA0);
}

TEST(PercentThreshold, Errors) {
    QxImage img = colourRow({{255, 0, 0}, {1, 0, 0}});
    // With channel 0 spanning 1..255, a fraction of 1.0 puts the threshold past 255, so it is
    // refused rather than clamped.
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold(img, 1.0), 7);  // t 256
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold(img, 1.5), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold(img, -0.1), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(img, 101), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(img, -1), 7);
    QxImage grey(2, 1, 8);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Binary_percentThreshold(grey, 0.5), 7);
}

// Every pixel of the white page passes, yet only the 3 × 2 block at x 2..4, y 2..3 is set: a
// two-pixel frame on each side must stay clear.
TEST(LumaThreshold, WhitePageKeepsBlackFrame) {
    QxImage white(7, 6, 24);  // Y of white is 235 >= 195
    QxImage bin = QxBitsPerPixelConverter::qxDownscaleColor2Binary_luma(white);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 4;
            EXPECT_EQ(qxTestBit(bin, x, y), inside) << x << "," << y;
        }
    }
}
