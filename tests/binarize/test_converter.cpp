// Depth conversions of QxBitsPerPixelConverter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "tests/qxtestsupport.h"

#include <set>

// Bits run from the most significant bit of each byte, a set bit giving 255 and a clear bit 0; a
// 10-pixel row takes two bytes, so the low six bits of bytes 1 and 3 are padding and must not
// reach the output.
TEST(Binary2Gray, TenWideIgnoresPaddingBits) {
    QxImage bin(10, 2, 1);  // all 0xFF, padding included
    bin.qxGetData()[0] = 0x5A;  // row 0: 0 1 0 1 1 0 1 0
    bin.qxGetData()[1] = 0x40;  // row 0: pixel 8 black, 9 white, padding set/clear mixed
    bin.qxGetData()[3] = 0x3F;  // row 1: pixels 8, 9 black; padding bits all set
    bin.qxSetYResolution(150.0f);
    QxImage grey = QxBitsPerPixelConverter::qxBinary2Gray(bin);
    ASSERT_EQ(grey.qxGetDepth(), 8);
    // Each grey pixel is one byte, so a grey row here is exactly ten bytes and the expected buffer
    // below is two rows of ten back to back.
    ASSERT_EQ(grey.qxGetRowBytes(), 10);
    // The y resolution is carried over to the converted image unchanged.
    EXPECT_EQ(grey.qxGetYResolution(), 150.0f);
    // Row 0 reads 0x5A, then pixels 8 and 9 from the top bits of 0x40; row 1 keeps the
    // constructor's 0xFF in byte 2, giving eight whites, and 0x3F clears only its top two bits,
    // for pixels 8 and 9.
    const unsigned char expect[20] = {0, 255, 0, 255, 255, 0, 255, 0, 0, 255,
                                      255, 255, 255, 255, 255, 255, 255, 255, 0, 0};
    EXPECT_EQ(std::memcmp(grey.qxGetData(), expect, 20), 0);
}

// Nineteen pixels need three bytes per row, so clearing 3 × 3 bytes turns all three rows black;
// the 1-bit image as constructed converts to all white.
TEST(Binary2Gray, AllSetAndAllClear) {
    QxImage bin(19, 3, 1);
    QxImage white = QxBitsPerPixelConverter::qxBinary2Gray(bin);
    for (int i = 0; i < 19 * 3; ++i) ASSERT_EQ(white.qxGetData()[i], 255);
    std::memset(bin.qxGetData(), 0, 3 * 3);
    QxImage black = QxBitsPerPixelConverter::qxBinary2Gray(bin);
    for (int i = 0; i < 19 * 3; ++i) ASSERT_EQ(black.qxGetData()[i], 0);
}

// A grey input is refused with code 7; a 1-bit image whose head was set through qxInitImage with
// false as the last argument is refused with code 5 instead.
TEST(Binary2Gray, Errors) {
    QxImage grey(3, 3, 8), empty;
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxBinary2Gray(grey), 7);
    empty.qxInitImage(3, 3, 1, false);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxBinary2Gray(empty), 5);
}

// Grey is the channel sum divided by 3 in integers: 61 / 3 = 20, 764 / 3 = 254 and 2 / 3 = 0, so
// remainders are dropped rather than rounded.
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
    // The x resolution survives but the tag added above does not: the converted image has no tag
    // "a".
    EXPECT_EQ(grey.qxGetTag("a"), "");
}

// The one-pass conversion gives the bytes of the plane-by-plane definition,
// for widths around every vector length and for every sum 0..765.
TEST(Color2Gray, FusedEqualsPerPlaneDefinition) {
    // A fixed seed keeps the random bytes, and so any failing width, reproducible.
    std::mt19937 rng(7);
    // Widths sit on either side of 16, 32 and 64, plus 1, 2, 7 and 257, so each vector length
    // named above meets full lengths, partial tails and rows shorter than one length.
    for (int32_t w : {1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 257}) {
        QxImage img(w, 5, 24);
        for (int32_t i = 0; i < w * 5 * 3; ++i) img.qxGetData()[i] = static_cast<unsigned char>(rng());
        QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(img);
        // The expected grey is rebuilt from the three planes taken out one at a time.
        QxImage p0 = img.qxGetChannelImage(0), p1 = img.qxGetChannelImage(1), p2 = img.qxGetChannelImage(2);
        for (int32_t i = 0; i < w * 5; ++i) {
            const int expect = (p0.qxGetData()[i] + p1.qxGetData()[i] + p2.qxGetData()[i]) / 3;
            ASSERT_EQ(grey.qxGetData()[i], expect) << "width " << w << " pixel " << i;
        }
    }
    QxImage all(766, 1, 24);  // every sum from 0 to 765 once
    for (int s = 0; s <= 765; ++s) {
        // Fill channel 0 up to 255, then channel 1, then put the rest in channel 2: sum 300 gives
        // (255, 45, 0) and sum 600 gives (255, 255, 90).
        const int r = s < 255 ? s : 255, g = s - r < 255 ? s - r : 255, b = s - r - g;
        all.qxSetPixel(s, 0, static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                       static_cast<unsigned char>(b));
    }
    QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(all);
    // Pixel s must come out as s / 3 in integers, for example 765 as 255 and 764 as 254.
    for (int s = 0; s <= 765; ++s) ASSERT_EQ(grey.qxGetData()[s], s / 3) << "sum " << s;
}

// A non-colour input is reported through the channel extraction's own error, its method name and
// code 7 included.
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
    // A default-constructed image is refused with code 5.
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Gray(empty), 5);
}

// Each grey byte is copied into all three channels and the x resolution is kept; a 1-bit input
// gives code 7, and an image set up by qxInitImage with false gives code 5.
TEST(Gray2Color, RepeatsTheByte) {
    QxImage grey = qxTestGrey(3, 1, {0, 77, 255});
    grey.qxSetXResolution(300.0f);
    QxImage color = QxBitsPerPixelConverter::qxGray2Color(grey);
    ASSERT_EQ(color.qxGetDepth(), 24);
    const unsigned char expect[9] = {0, 0, 0, 77, 77, 77, 255, 255, 255};
    EXPECT_EQ(std::memcmp(color.qxGetData(), expect, 9), 0);
    EXPECT_EQ(color.qxGetXResolution(), 300.0f);
    QxImage bin(3, 1, 1), empty;
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxGray2Color(bin), 7);
    empty.qxInitImage(3, 1, 8, false);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxGray2Color(empty), 5);
}

// 0x80 sets only pixel 0 among bits 0..7 and 0x7F clears only pixel 8 among the real pixels, so
// pixels 0 and 9 become 255 in all three channels and the rest 0; padding adds nothing, as a row
// is exactly 10 × 3 bytes.
TEST(Binary2Color, TenWide) {
    QxImage bin(10, 1, 1);
    bin.qxGetData()[0] = 0x80;  // pixel 0 white, 1..7 black
    bin.qxGetData()[1] = 0x7F;  // pixel 8 black, 9 white
    QxImage color = QxBitsPerPixelConverter::qxBinary2Color(bin);
    ASSERT_EQ(color.qxGetRowBytes(), 30);
    for (int32_t x = 0; x < 10; ++x) {
        const int v = (x == 0 || x == 9) ? 255 : 0;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(color.qxGetData()[3 * x + k], v) << x;
    }
    QxImage grey(3, 1, 8);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxBinary2Color(grey), 7);
}

// Converting to the image's own depth yields a copy that keeps its tags; conversions upwards from
// 1 or 8 bits succeed, and every step downwards gives code 11.
TEST(ConvertImage, UpwardsOnlyAndCopies) {
    QxImage grey = qxTestGrey(2, 1, {5, 6});
    grey.qxAddTag("k", "v");
    QxImage same = QxBitsPerPixelConverter::qxConvertImage(grey, QX_BYTE);
    EXPECT_EQ(same.qxGetDepth(), 8);
    EXPECT_EQ(same.qxGetData()[1], 6);
    EXPECT_EQ(same.qxGetTag("k"), "v");
    EXPECT_EQ(QxBitsPerPixelConverter::qxConvertImage(grey, QX_COLOR).qxGetDepth(), 24);
    QxImage bin(2, 1, 1), color(2, 1, 24);
    QxImageHead oddHead;  // another depth can only be adopted, not allocated
    oddHead.width = 2;
    oddHead.height = 1;
    oddHead.depth = 16;
    oddHead.rowBytes = 4;
    // Two 16-bit pixels make rowBytes 4, so a zero-filled buffer of four bytes covers the single
    // row; it goes in through the constructor taking a buffer and a head.
    QxImage odd(new unsigned char[4](), oddHead);
    EXPECT_EQ(QxBitsPerPixelConverter::qxConvertImage(bin, QX_BYTE).qxGetDepth(), 8);
    EXPECT_EQ(QxBitsPerPixelConverter::qxConvertImage(bin, QX_COLOR).qxGetDepth(), 24);
    EXPECT_EQ(QxBitsPerPixelConverter::qxConvertImage(bin, QX_BINARY).qxGetDepth(), 1);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(color, QX_BINARY), 11);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(grey, QX_BINARY), 11);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(color, QX_BYTE), 11);
    // The 16-bit source fails with code 11 when asked for 1 bit, but with code 3 when asked for 8
    // or 24 bits.
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(odd, QX_BINARY), 11);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(odd, QX_BYTE), 3);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(odd, QX_COLOR), 3);
    // A target of 4 gives code 11 for each of the three source depths.
    for (QxImage* img : {&bin, &grey, &color}) EXPECT_QX_CODE(QxBitsPerPixelConverter::qxConvertImage(*img, 4), 11);
}

// Grey is the weighted channel sum divided by the sum of the weights, truncated: weights 1, 0, 0
// copy channel 0; a negative weight gives code 14; a grey source gives code 7.
TEST(Color2GrayWeighted, WeightsAndRefusals) {
    QxImage img(2, 1, 24);
    img.qxSetPixel(0, 0, 10, 20, 30);
    img.qxSetPixel(1, 0, 200, 100, 50);
    QxImage first = QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(img, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(first.qxGetData()[0], 10);
    EXPECT_EQ(first.qxGetData()[1], 200);
    QxImage mixed = QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(img, 1.0f, 1.0f, 2.0f);
    EXPECT_EQ(mixed.qxGetData()[0], 22);   // 90 / 4 = 22.5 truncated
    EXPECT_EQ(mixed.qxGetData()[1], 100);  // 400 / 4
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(img, -0.5f, 1.0f, 1.0f), 14);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(img, 1.0f, 1.0f, -0.5f), 14);
    // Three zero weights would divide zero by zero: refused with code 14.
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(img, 0.0f, 0.0f, 0.0f), 14);
    QxImage grey(2, 1, 8);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleColor2Gray_weighted(grey, 1.0f, 1.0f, 1.0f), 7);
}

namespace {
// A 24-bit image of `n` distinct colours, one per pixel.
QxImage distinctColours(int32_t n) {
    // Channel 0 holds the low byte of the index, channel 1 the high byte and channel 2 a fixed 7,
    // so pixels stay distinct for up to 65536 indices; n = 256 gives exactly 256 colours.
    QxImage img(n, 1, 24);
    for (int32_t i = 0; i < n; ++i) {
        img.qxSetPixel(i, 0, static_cast<unsigned char>(i & 255), static_cast<unsigned char>(i >> 8), 7);
    }
    return img;
}
}  // namespace

// The flag starts true so the test proves the call clears it; at exactly 256 colours the output
// equals the input byte for byte and keeps its tags.
TEST(ReduceColors, AtMost256ColoursIsACopy) {
    QxImage img = distinctColours(256);
    img.qxAddTag("k", "v");
    bool reduced = true;
    QxImage out = QxBitsPerPixelConverter::qxReduceColors(img, &reduced);
    EXPECT_FALSE(reduced);
    EXPECT_EQ(std::memcmp(out.qxGetData(), img.qxGetData(), 256 * 3), 0);
    EXPECT_EQ(out.qxGetTag("k"), "v");
}

// Pixels 0 and 1 take colours used nowhere else, keeping 257 distinct colours, so the reduction
// runs and the flag is set.
TEST(ReduceColors, Over256QuantizesToSixLevels) {
    QxImage img = distinctColours(257);
    img.qxSetPixel(0, 0, 128, 127, 255);
    img.qxSetPixel(1, 0, 42, 43, 0);
    bool reduced = false;
    QxImage out = QxBitsPerPixelConverter::qxReduceColors(img, &reduced);
    EXPECT_TRUE(reduced);
    const unsigned char* p = out.qxGetData();
    // Each channel becomes trunc(v / 42.666668) × 51: 127 gives 2 and so 102, 255 gives 5 and so
    // 255, 42 gives 0, 43 gives 1 and so 51, and 0 stays 0.
    EXPECT_EQ(p[0], 102);  // 128 / 42.666668 is just below 3
    EXPECT_EQ(p[1], 102);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[4], 51);
    EXPECT_EQ(p[5], 0);
    // Every output byte must be one of the six levels 0, 51, 102, 153, 204 and 255.
    std::set<int> levels(p, p + 257 * 3);
    for (int v : levels) EXPECT_EQ(v % 51, 0) << v;
}

TEST(ReduceColors, OtherDepths) {
    bool reduced = true;
    // 1-bit and 8-bit inputs both come back as 24-bit images, and the flag reads false after the
    // 1-bit call; a 24-bit image set up by qxInitImage with false gives code 5.
    EXPECT_EQ(QxBitsPerPixelConverter::qxReduceColors(QxImage(3, 3, 1), &reduced).qxGetDepth(), 24);
    EXPECT_FALSE(reduced);
    EXPECT_EQ(QxBitsPerPixelConverter::qxReduceColors(QxImage(3, 3, 8), &reduced).qxGetDepth(), 24);
    QxImage empty;
    empty.qxInitImage(3, 3, 24, false);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxReduceColors(empty, &reduced), 5);
}
