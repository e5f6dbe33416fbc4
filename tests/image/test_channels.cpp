// Channel planes and colour spaces of QxImage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "image/qximage.h"
#include "tests/qxtestsupport.h"

namespace {

// Fills the image with the low byte of successive mt19937 draws, so a given seed always gives the
// same pixels. The loop treats the buffer as w * h * 3 contiguous bytes, the unpadded row length
// that the merge test asserts for width 13.
QxImage randomColor(int32_t w, int32_t h, uint32_t seed) {
    QxImage img(w, h, 24);
    std::mt19937 rng(seed);
    for (int32_t i = 0; i < w * h * 3; ++i) img.qxGetData()[i] = static_cast<unsigned char>(rng());
    return img;
}

// Gives a 1 x 1 colour image, so each conversion can be checked on one known pixel.
QxImage onePixel(unsigned char r, unsigned char g, unsigned char b) {
    QxImage img(1, 1, 24);
    img.qxSetPixel(0, 0, r, g, b);
    return img;
}

void expectPixel(const QxImage& img, int32_t x, int32_t y, int r, int g, int b) {
    // Goes through the row stride rather than a flat index, so any row padding cannot shift the
    // pixel read. The stored bytes are compared in order, so the first byte is checked against r
    // whatever colour space it holds.
    const unsigned char* p = img.qxGetData() + y * img.qxGetRowBytes() + 3 * x;
    EXPECT_EQ(p[0], r);
    EXPECT_EQ(p[1], g);
    EXPECT_EQ(p[2], b);
}

}  // namespace

TEST(Channels, SplitGivesEachPlane) {
    QxImage img = randomColor(7, 3, 1);
    // Plane c must be an 8-bit image of the same size whose byte i equals interleaved byte 3 * i +
    // c of the source. 21 is the 7 * 3 pixels, compared as one flat run of bytes.
    for (int32_t c = 0; c < 3; ++c) {
        QxImage plane = img.qxGetChannelImage(c);
        ASSERT_EQ(plane.qxGetDepth(), 8);
        ASSERT_EQ(plane.qxGetWidth(), 7);
        ASSERT_EQ(plane.qxGetHeight(), 3);
        for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(plane.qxGetData()[i], img.qxGetData()[3 * i + c]);
    }
}

TEST(Channels, SplitThenMergeRestoresEveryByteButNotHeader) {
    QxImage img = randomColor(13, 5, 2);
    // Resolution and a tag are set on the source only. The result shows that merge builds a fresh
    // header: pixel bytes round-trip exactly, while resolution comes back 0 and the tag reads
    // empty.
    img.qxSetXResolution(300.0f);
    img.qxAddTag("k", "v");
    QxImage p0 = img.qxGetChannelImage(0), p1 = img.qxGetChannelImage(1), p2 = img.qxGetChannelImage(2);
    QxImage merged = QxImage::qxMergeChannelImage(p0, p1, p2);
    ASSERT_EQ(merged.qxGetDepth(), 24);
    // 39 is 13 pixels times 3 bytes, so the merged rows carry no padding.
    ASSERT_EQ(merged.qxGetRowBytes(), 39);
    EXPECT_EQ(std::memcmp(merged.qxGetData(), img.qxGetData(), 13 * 5 * 3), 0);
    EXPECT_EQ(merged.qxGetXResolution(), 0.0f);
    EXPECT_EQ(merged.qxGetTag("k"), "");
}

TEST(Channels, SplitErrors) {
    QxImage color(2, 2, 24), grey(2, 2, 8), empty;
    // Any channel index outside 0..2 gives code 10. A grey source gives code 7, and an image with
    // no data gives code 5.
    EXPECT_QX_CODE(color.qxGetChannelImage(3), 10);
    EXPECT_QX_CODE(color.qxGetChannelImage(-1), 10);
    EXPECT_QX_CODE(grey.qxGetChannelImage(0), 7);
    EXPECT_QX_CODE(empty.qxGetChannelImage(0), 5);
}

TEST(Channels, MergeRefusesWrongDepthSizeOrMissingData) {
    QxImage a(4, 3, 8), b(4, 3, 8), bit(4, 3, 1), wide(5, 3, 8), tall(4, 4, 8), empty;
    // Every mismatch reports code 7: a 1-bit plane, a plane one column wider, a plane one row
    // taller, a plane sized but never allocated, and a default-constructed plane. Unlike split,
    // merge gives code 7 rather than 5 when data is missing.
    EXPECT_QX_CODE(QxImage::qxMergeChannelImage(a, bit, b), 7);
    EXPECT_QX_CODE(QxImage::qxMergeChannelImage(a, wide, b), 7);
    EXPECT_QX_CODE(QxImage::qxMergeChannelImage(a, b, tall), 7);
    QxImage noData;
    // The false argument leaves the image with width, height and depth set but, as this case
    // relies on, without pixel data.
    noData.qxInitImage(4, 3, 8, false);
    EXPECT_QX_CODE(QxImage::qxMergeChannelImage(a, noData, b), 7);
    EXPECT_QX_CODE(QxImage::qxMergeChannelImage(empty, a, b), 7);
}

TEST(YcrCb, ForwardValues) {
    // White goes to Y 235 and black to Y 16, both with the second and third bytes at 128. Pure red
    // gives 82, 240, 90, which the inverse test feeds back.
    expectPixel(onePixel(255, 255, 255).qxConvertToYcrCb(), 0, 0, 235, 128, 128);
    expectPixel(onePixel(0, 0, 0).qxConvertToYcrCb(), 0, 0, 16, 128, 128);
    expectPixel(onePixel(255, 0, 0).qxConvertToYcrCb(), 0, 0, 82, 240, 90);
}

// Unlike split and merge, forward conversion carries resolution and tags over to its result.
TEST(YcrCb, ForwardKeepsHeaderAndTags) {
    QxImage img = onePixel(1, 2, 3);
    img.qxSetXResolution(96.0f);
    img.qxAddTag("k", "v");
    QxImage out = img.qxConvertToYcrCb();
    EXPECT_EQ(out.qxGetXResolution(), 96.0f);
    EXPECT_EQ(out.qxGetTag("k"), "v");
}

TEST(YcrCb, InverseTruncatesAndWraps) {
    // Red's bytes come back exactly, but white's 235, 128, 128 comes back as 254 in each channel
    // rather than 255. This shows the inverse truncates fractions instead of rounding them.
    expectPixel(onePixel(82, 240, 90).qxConvertFromYcrCb(), 0, 0, 255, 0, 0);
    expectPixel(onePixel(235, 128, 128).qxConvertFromYcrCb(), 0, 0, 254, 254, 254);
    // Y 16, Cr 127: R = -1.596 truncates to -1, stored as 255 (no clamping).
    QxImage out = onePixel(16, 127, 128).qxConvertFromYcrCb();
    EXPECT_EQ(out.qxGetData()[0], 255);
}

TEST(Hsv, ForwardValuesAndEncoding) {
    // The first byte holds the hue halved so that 0..360 degrees fits in a byte; saturation and
    // value are scaled to 0..255.
    expectPixel(onePixel(255, 0, 0).qxConverRGBToHSV(), 0, 0, 0, 255, 255);    // H 0, S 1
    expectPixel(onePixel(0, 0, 255).qxConverRGBToHSV(), 0, 0, 120, 255, 255);  // H 240 stored / 2
    expectPixel(onePixel(0, 0, 0).qxConverRGBToHSV(), 0, 0, 0, 0, 0);          // black marker
    expectPixel(onePixel(100, 100, 100).qxConverRGBToHSV(), 0, 0, 0, 0, 100);  // grey: hue 0
    // H = 359.06 rounds to byte 180 and wraps to 0 (red side).
    expectPixel(onePixel(255, 0, 4).qxConverRGBToHSV(), 0, 0, 0, 255, 255);
}

TEST(Hsv, InverseValues) {
    // The inverse doubles the hue byte: 120 becomes 240 (blue) and 30 becomes 60 (yellow).
    // Saturation 0 gives grey at the value byte whatever the hue.
    expectPixel(onePixel(120, 255, 255).qxConverHSVToRGB(), 0, 0, 0, 0, 255);  // H 240, S 1, V 255
    expectPixel(onePixel(0, 0, 77).qxConverHSVToRGB(), 0, 0, 77, 77, 77);      // S 0
    expectPixel(onePixel(30, 255, 255).qxConverHSVToRGB(), 0, 0, 255, 255, 0);  // H 60: yellow
}

TEST(Hsv, RoundTripWithinFiveLevels) {
    // 16 steps of 17 per channel give 16 * 16 * 16 = 4096 colours, exactly filling 64 x 64 pixels
    // in the order of i.
    QxImage img(64, 64, 24);  // every colour whose bytes are multiples of 17, plus grey and black
    int32_t i = 0;
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17, ++i) img.qxSetPixel(i % 64, i / 64, r, g, b);
    // The per-byte tolerance of 5 allows for the precision lost by halving hue into a byte and by
    // rounding.
    QxImage back = img.qxConverRGBToHSV().qxConverHSVToRGB();
    for (int32_t k = 0; k < 64 * 64 * 3; ++k) {
        const int diff = back.qxGetData()[k] - img.qxGetData()[k];
        ASSERT_LE(diff < 0 ? -diff : diff, 5) << "byte " << k;
    }
}

TEST(ColourSpaces, RefuseMissingDataAndWrongDepth) {
    QxImage grey(2, 2, 8), empty;
    // All four colour-space conversions reject 8-bit input with code 7 and missing data with code
    // 5.
    EXPECT_QX_CODE(grey.qxConvertToYcrCb(), 7);
    EXPECT_QX_CODE(grey.qxConvertFromYcrCb(), 7);
    EXPECT_QX_CODE(grey.qxConverRGBToHSV(), 7);
    EXPECT_QX_CODE(grey.qxConverHSVToRGB(), 7);
    EXPECT_QX_CODE(empty.qxConvertToYcrCb(), 5);
    EXPECT_QX_CODE(empty.qxConvertFromYcrCb(), 5);
    EXPECT_QX_CODE(empty.qxConverRGBToHSV(), 5);
    EXPECT_QX_CODE(empty.qxConverHSVToRGB(), 5);
}
