// Erosion, dilation and convolution of QxMorphology.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "binarize/qxbitsperpixelconverter.h"
#include "binarize/qxmorphology.h"
#include "image/qximage.h"
#include "tests/qxtestsupport.h"

namespace {
// A white w x h 1-bit image with the given pixels black.
QxImage whiteWithBlack(int32_t w, int32_t h, std::initializer_list<std::pair<int32_t, int32_t>> black) {
    // A new 1-bit image is all set, that is white, and qxSetPixel with 0 clears each listed pixel
    // to black.
    QxImage img(w, h, 1);
    for (const auto& p : black) img.qxSetPixel(p.first, p.second, 0);
    return img;
}

// Counts clear bits over the real width only, so padding bits at the end of a row never add to the
// count.
int32_t countBlack(const QxImage& bin) {
    int32_t n = 0;
    for (int32_t y = 0; y < bin.qxGetHeight(); ++y)
        for (int32_t x = 0; x < bin.qxGetWidth(); ++x) n += qxTestBit(bin, x, y) ? 0 : 1;
    return n;
}
}  // namespace

// One pass removes an isolated black pixel; a black corner pixel, whose neighbours partly lie
// outside the image, goes as well, and the x resolution is copied.
TEST(Erode, SinglePixelAndCornerDisappear) {
    QxImage img = whiteWithBlack(5, 5, {{2, 2}});
    img.qxSetXResolution(300.0f);
    QxImage out = QxMorphology::qxErode(img, 1);
    ASSERT_EQ(out.qxGetDepth(), 1);
    EXPECT_EQ(countBlack(out), 0);
    EXPECT_EQ(out.qxGetXResolution(), 300.0f);
    EXPECT_EQ(countBlack(QxMorphology::qxErode(whiteWithBlack(5, 5, {{0, 0}}), 1)), 0);
}

// Each erosion pass strips the outer ring: the 7 × 7 square becomes 5 × 5 = 25 pixels after one
// pass and 3 × 3 = 9 after two.
TEST(Erode, BlockShrinksOnePixelPerPass) {
    QxImage img(9, 9, 1);
    for (int32_t y = 1; y < 8; ++y)
        for (int32_t x = 1; x < 8; ++x) img.qxSetPixel(x, y, 0);  // 7 x 7 black square
    EXPECT_EQ(countBlack(QxMorphology::qxErode(img, 1)), 25);
    EXPECT_EQ(countBlack(QxMorphology::qxErode(img, 2)), 9);
}

// With zero passes every bit must match the input, including pixel 9 of row 0, which sits in the
// row's second byte.
TEST(Erode, ZeroIterationsKeepsContent) {
    QxImage img = whiteWithBlack(10, 3, {{9, 0}, {0, 2}});
    QxImage out = QxMorphology::qxErode(img, 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(qxTestBit(out, x, y), qxTestBit(img, x, y));
}

// A single black pixel spreads to its four direct neighbours only, giving a plus of five pixels
// rather than a 3 × 3 block.
TEST(Dilate, SinglePixelBecomesPlus) {
    QxImage out = QxMorphology::qxDilate(whiteWithBlack(5, 5, {{2, 2}}), 1);
    EXPECT_EQ(countBlack(out), 5);
    for (auto p : {std::pair<int, int>{2, 2}, {1, 2}, {3, 2}, {2, 1}, {2, 3}}) {
        EXPECT_FALSE(qxTestBit(out, p.first, p.second));
    }
}

// Erosion and dilation refuse grey and colour with code 7, while opening and closing report a grey
// input with code 3.
TEST(ErodeDilate, Errors) {
    QxImage grey(3, 3, 8), color(3, 3, 24);
    EXPECT_QX_CODE(QxMorphology::qxErode(grey, 1), 7);
    EXPECT_QX_CODE(QxMorphology::qxDilate(color, 1), 7);
    EXPECT_QX_CODE(QxMorphology::qxOpen(grey), 3);
    EXPECT_QX_CODE(QxMorphology::qxClose(grey), 3);
}

// The blur writes black into a two-pixel border on every side; on a 4 × 4 image that border covers
// every pixel.
TEST(Blur, SmallImageIsAllFrame) {
    QxImage img(4, 4, 24);
    QxImage out = QxMorphology::qxBlur(img, 1);
    for (int32_t i = 0; i < 4 * 4 * 3; ++i) ASSERT_EQ(out.qxGetData()[i], 0);
}

TEST(Blur, UniformInteriorAndBlackFrame) {
    QxImage img(7, 6, 24);
    std::memset(img.qxGetData(), 93, 7 * 6 * 3);
    // Inside the border a flat 93 stays 93, so the mask leaves uniform input unchanged; only x
    // 2..4 and y 2..3 lie inside.
    QxImage out = QxMorphology::qxBlur(img, 1);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 7; ++x) {
            const int expect = (x >= 2 && x < 5 && y >= 2 && y < 4) ? 93 : 0;
            for (int k = 0; k < 3; ++k) ASSERT_EQ(out.qxGetData()[(y * 7 + x) * 3 + k], expect) << x << "," << y;
        }
    }
    // A second pass blackens the frame again, eating into the former interior.
    QxImage twice = QxMorphology::qxBlur(img, 2);
    // Pixel (2, 2) then sees only the weights 59 21 1 / 21 8 0 of the 3 x 2 interior.
    EXPECT_EQ(twice.qxGetData()[(2 * 7 + 2) * 3], 93 * 110 / 179);
}

// Every pixel is black except three, each set in one channel, so each channel of the centre
// isolates one mask weight: sums above 255 or below 0 are clamped, not taken modulo 256.
TEST(Sharpen, ClampsInsteadOfWrapping) {
    QxImage img(5, 5, 24);
    std::memset(img.qxGetData(), 0, 5 * 5 * 3);
    img.qxSetPixel(2, 2, 156, 0, 1);  // channel 0: 299 x 156 / 179 = 260.6
    img.qxSetPixel(1, 2, 0, 5, 0);    // channel 1: -21 x 5 / 179 = -0.59, truncated to 0
    img.qxSetPixel(3, 2, 0, 0, 40);   // channel 2: (299 - 21 x 40) / 179 = -3.02
    QxImage out = QxMorphology::qxSharpen(img, 1);
    const unsigned char* centre = out.qxGetData() + (2 * 5 + 2) * 3;
    EXPECT_EQ(centre[0], 255);  // not 4
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);  // not 253
}

// Only 24-bit images are accepted, with code 7 for grey and 5 for empty; a size of 4 or 7 given
// with kBlurMask is refused with code 7, while 5 is the size used elsewhere.
TEST(Convolve, Errors) {
    QxImage grey(6, 6, 8), color(6, 6, 24), empty;
    EXPECT_QX_CODE(QxMorphology::qxConvolve(grey, QxMorphology::kBlurMask, 5), 7);
    EXPECT_QX_CODE(QxMorphology::qxConvolve(empty, QxMorphology::kBlurMask, 5), 5);
    EXPECT_QX_CODE(QxMorphology::qxConvolve(color, QxMorphology::kBlurMask, 4), 7);
    EXPECT_QX_CODE(QxMorphology::qxConvolve(color, QxMorphology::kBlurMask, 7), 7);
    EXPECT_QX_CODE(QxMorphology::qxBlur(grey, 1), 7);
}
