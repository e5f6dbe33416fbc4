// Threshold binarizations of QxBitsPerPixelConverter.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "tests/binarize/qxtesthelpers.h"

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

TEST(GlobalThreshold, BoundsOfTheThreshold) {
    QxImage grey = qxTestGrey(4, 1, {0, 1, 254, 255});
    QxImage all = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 0);
    EXPECT_EQ(all.qxGetData()[0], 0xF0);
    QxImage top = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 255);
    EXPECT_EQ(top.qxGetData()[0], 0x10);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 256), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, -1), 7);
}

TEST(GlobalThreshold, Errors) {
    QxImage bin(3, 3, 1), color(3, 3, 24), empty;
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(bin, 127), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(color, 127), 7);
    empty.qxInitImage(3, 3, 8, false);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(empty, 127), 5);
}

// Matches a bit-by-bit reference for widths around every byte and vector length.
TEST(GlobalThreshold, MatchesPixelByPixelReference) {
    std::mt19937 rng(3);
    for (int32_t w : {1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100}) {
        QxImage grey(w, 3, 8);
        for (int32_t i = 0; i < w * 3; ++i) grey.qxGetData()[i] = static_cast<unsigned char>(rng());
        const int32_t t = static_cast<int32_t>(rng() % 256);
        QxImage bin = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, t);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < bin.qxGetRowBytes() * 8; ++x) {
                const bool expect = x < w && grey.qxGetData()[y * w + x] >= t;
                ASSERT_EQ(qxTestBit(bin, x, y), expect) << "width " << w << " x " << x;
            }
        }
    }
}
