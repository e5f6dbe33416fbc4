// Depth conversions of QxBitsPerPixelConverter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "tests/binarize/qxtesthelpers.h"

TEST(Binary2Gray, TenWideIgnoresPaddingBits) {
    QxImage bin(10, 2, 1);  // all 0xFF, padding included
    bin.qxGetData()[0] = 0x5A;  // row 0: 0 1 0 1 1 0 1 0
    bin.qxGetData()[1] = 0x40;  // row 0: pixel 8 black, 9 white, padding set/clear mixed
    bin.qxGetData()[3] = 0x3F;  // row 1: pixels 8, 9 black; padding bits all set
    bin.qxSetYResolution(150.0f);
    QxImage grey = QxBitsPerPixelConverter::qxBinary2Gray(bin);
    ASSERT_EQ(grey.qxGetDepth(), 8);
    ASSERT_EQ(grey.qxGetRowBytes(), 10);
    EXPECT_EQ(grey.qxGetYResolution(), 150.0f);
    const unsigned char expect[20] = {0, 255, 0, 255, 255, 0, 255, 0, 0, 255,
                                      255, 255, 255, 255, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(std::memcmp(grey.qxGetData(), expect, 20), 0);
}

TEST(Binary2Gray, AllSetAndAllClear) {
    QxImage bin(19, 3, 1);
    QxImage white = QxBitsPerPixelConverter::qxBinary2Gray(bin);
    for (int i = 0; i < 19 * 3; ++i) ASSERT_EQ(white.qxGetData()[i], 255);
    std::memset(bin.qxGetData(), 0, 3 * 3);
    QxImage black = QxBitsPerPixelConverter::qxBinary2Gray(bin);
    for (int i = 0; i < 19 * 3; ++i) ASSERT_EQ(black.qxGetData()[i], 0);
}

TEST(Binary2Gray, Errors) {
    QxImage grey(3, 3, 8), empty;
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxBinary2Gray(grey), 7);
    empty.qxInitImage(3, 3, 1, false);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxBinary2Gray(empty), 5);
}

TEST(Color2Gray, IntegerMeanDropsRemainder) {
    QxImage img(3, 1, 24);
    img.qxSetPixel(0, 0, 10, 20, 31);
    img.qxSetPixel(1, 0, 255, 255, 254);
    img.qxSetPixel(2, 0, 1, 1, 0);
    img.qxSetXResolution(72.0f);
    img.qxAddTag("a", "b");
    QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(img);
    ASSERT_EQ(grey.qxGetDepth(), 8);
    EXPECT_EQ(grey.qxGetData()[0], 20);
    EXPECT_EQ(grey.qxGetData()[1], 254);
    EXPECT_EQ(grey.qxGetData()[2], 0);
    EXPECT_EQ(grey.qxGetXResolution(), 72.0f);
    EXPECT_EQ(grey.qxGetTag("a"), "");
}

// The one-pass conversion gives the bytes of the plane-by-plane definition,
// for widths around every vector length and for every sum 0..765.
TEST(Color2Gray, FusedEqualsPerPlaneDefinition) {
    std::mt19937 rng(7);
    for (int32_t w : {1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 257}) {
        QxImage img(w, 5, 24);
        for (int32_t i = 0; i < w * 5 * 3; ++i) img.qxGetData()[i] = static_cast<unsigned char>(rng());
        QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(img);
        QxImage p0 = img.qxGetChannelImage(0), p1 = img.qxGetChannelImage(1), p2 = img.qxGetChannelImage(2);
        for (int32_t i = 0; i < w * 5; ++i) {
            const int expect = (p0.qxGetData()[i] + p1.qxGetData()[i] + p2.qxGetData()[i]) / 3;
            ASSERT_EQ(grey.qxGetData()[i], expect) << "width " << w << " pixel " << i;
        }
    }
    QxImage all(766, 1, 24);  // every sum from 0 to 765 once
    for (int s = 0; s <= 765; ++s) {
        const int r = s < 255 ? s : 255, g = s - r < 255 ? s - r : 255, b = s - r - g;
        all.qxSetPixel(s, 0, static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                       static_cast<unsigned char>(b));
    }
    QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(all);
    for (int s = 0; s <= 765; ++s) ASSERT_EQ(grey.qxGetData()[s], s / 3) << "sum " << s;
}

TEST(Color2Gray, ErrorsAreThoseOfChannelExtraction) {
    QxImage grey(2, 2, 8), empty;
    try {
        (void)QxBitsPerPixelConverter::qxDownscaleColor2Gray(grey);
        ADD_FAILURE() << "no exception";
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 7);
        EXPECT_NE(std::string(e.what()).find("<QxImage::qxGetChannelImage()> Color image expected"),
                  std::string::npos);
    }
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Gray(empty), 5);
}
