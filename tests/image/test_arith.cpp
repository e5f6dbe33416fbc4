// Pixel arithmetic and compositing: negative, add, subtract, paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tests/image/qxopstestsupport.h"
#include "tests/qxtestsupport.h"

namespace {

int channelsOf(int32_t depth) { return depth == 24 ? 3 : 1; }

// Worked bytes: 0 becomes 255 and 200 becomes 55. The random loop then checks every byte of each
// depth, row padding included, because qxTestBytes spans row bytes times height. The byte-only
// variant refuses a 24-bit image with code 7, and an empty image gives code 5.
TEST(Reverse, ComplementsEveryByteAndTwiceRestores) {
    const QxImage grey = qxTestGrey(2, 1, {0, 200});
    const QxImage neg = grey.qxReverseImage();
    EXPECT_EQ(neg.qxGetData()[0], 255);
    EXPECT_EQ(neg.qxGetData()[1], 55);
    for (int32_t depth : {1, 8, 24}) {
        const QxImage img = qxTestRandomImage(11, 3, depth, 7u + depth);
        const QxImage once = img.qxReverseImage();
        ASSERT_EQ(once.qxGetDepth(), depth);
        const auto a = qxTestBytes(img), b = qxTestBytes(once);
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], 255 - a[i]) << depth << " byte " << i;
        EXPECT_EQ(qxTestBytes(once.qxReverseImage()), a);
    }
    EXPECT_QX_CODE(QxImage(3, 3, 24).qxReverseByteImage(), 7);
    EXPECT_QX_CODE(QxImage().qxReverseImage(), 5);
}

// Independent per-pixel reference of add and subtract, through the pixel
// accessors: bytes combine modulo 256 inside the covered region; 1-bit
// images add (union) or erase the other's black pixels.
int expectedCombined(bool add, int32_t depth, int self, int other, bool inside) {
    // The 1-bit rule reads pixel values where 0 is black. A white (non-zero) pixel of the other
    // image leaves this one as it is. A black one makes the result black on add (union) and white
    // 255 on subtract (erase), whatever this pixel was. Bytes subtract as other minus this, so
    // other 50 and this 60 give -10 & 255 = 246.
    if (!inside) return self;
    if (depth == 1) {
        if (other != 0) return self;
        return add ? 0 : 255;
    }
    return add ? (self + other) & 255 : (other - self) & 255;
}

// w x h is this image, ow x oh is the other image, and (x, y) is where the other's top-left pixel
// lands. fits says whether the other image lies wholly inside this one.
struct Placement {
    int32_t w, h, ow, oh, x, y;
    bool fits;
};
// A placement fails when x + ow > w, when y + oh > h, or when x or y is negative. For example, 9 +
// 5 = 14 > 13 is one past the right edge. The 20-wide 1-bit case starts at x = 9, so it begins
// mid-byte and touches three bytes.
const Placement kPlacements[] = {
    {13, 7, 5, 3, 0, 0, true},     // top-left corner
    {13, 7, 5, 3, 8, 4, true},     // flush with the right and bottom edges
    {13, 7, 5, 3, 3, 2, true},     // inside, x not on a byte boundary
    {13, 7, 13, 7, 0, 0, true},    // the whole image
    {13, 7, 1, 1, 12, 6, true},    // the last pixel
    {20, 3, 11, 2, 9, 1, true},    // 1-bit: spans three bytes from bit 1
    {13, 7, 5, 3, 9, 4, false},    // one past the right edge
    {13, 7, 5, 3, 8, 5, false},    // one past the bottom edge
    {13, 7, 5, 3, -1, 0, false},   // left of the image
    {13, 7, 5, 3, 0, -1, false},   // above the image
};

// Each depth, operation and placement gets a fresh pair of random images, because the seed is
// advanced before each one. A placement that does not fit must throw code 9 for both add and
// subtract.
TEST(AddSubtract, MatchPerPixelReferenceAtEveryDepthAndPlacement) {
    uint32_t seed = 1;
    for (const Placement& p : kPlacements) {
        for (int32_t depth : {1, 8, 24}) {
            for (bool add : {true, false}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " add " << add << " at " << p.x << ","
                                                << p.y << " other " << p.ow << "x" << p.oh);
                const QxImage self = qxTestRandomImage(p.w, p.h, depth, ++seed);
                const QxImage other = qxTestRandomImage(p.ow, p.oh, depth, ++seed);
                const auto otherBefore = qxTestBytes(other);
                // The call is wrapped in a lambda so the same operation can be repeated at the
                // end. The repeat shows that the result does not depend on anything the first call
                // left behind.
                auto run = [&] { return add ? self.qxAddImage(other, p.x, p.y) : self.qxSubtractImage(other, p.x, p.y); };
                if (!p.fits) {
                    EXPECT_QX_CODE(run(), 9);
                    continue;
                }
                const QxImage result = run();
                ASSERT_EQ(result.qxGetDepth(), depth);
                for (int32_t r = 0; r < p.h; ++r) {
                    for (int32_t c = 0; c < p.w; ++c) {
                        const bool inside = c >= p.x && c < p.x + p.ow && r >= p.y && r < p.y + p.oh;
                        for (int k = 0; k < channelsOf(depth); ++k) {
                            // Outside the rectangle there is no other pixel to read, so o is 0.
                            // expectedCombined ignores it and returns this image's pixel.
                            const int o = inside ? qxTestPixel(other, c - p.x, r - p.y, k) : 0;
                            ASSERT_EQ(qxTestPixel(result, c, r, k),
                                      expectedCombined(add, depth, qxTestPixel(self, c, r, k), o, inside))
                                << c << "," << r << " channel " << k;
                        }
                    }
                }
                // The other image is only read: same depth, same bytes, and a
                // second call gives the same result.
                EXPECT_EQ(other.qxGetDepth(), depth);
                EXPECT_EQ(qxTestBytes(other), otherBefore);
                EXPECT_EQ(qxTestBytes(run()), qxTestBytes(result));
            }
        }
    }
}

TEST(AddSubtract, WorkedNumbersAndErrors) {
    QxImage a(5, 5, 24), b(2, 2, 24);
    a.qxSetPixel(3, 3, 200, 60, 0);
    b.qxSetPixel(0, 0, 100, 50, 0);
    unsigned char r, g, bl;
    a.qxAddImage(b, 3, 3).qxGetPixel(3, 3, &r, &g, &bl);
    // Red is 200 + 100 = 300, which wraps to 44 instead of saturating at 255.
    EXPECT_EQ(r, 44);  // 300 mod 256, no saturation
    a.qxSubtractImage(b, 3, 3).qxGetPixel(3, 3, &r, &g, &bl);
    EXPECT_EQ(g, 246);  // other 50 - this 60
    // x = 4 plus width 2 reaches column 6 of a 5-wide image, so code 9 is expected before any
    // pixel is touched.
    EXPECT_QX_TEXT(a.qxAddImage(b, 4, 3), 9, "<QxImage::qxAddImage()> Add image is too big!");
    EXPECT_QX_TEXT(a.qxSubtractImage(QxImage(2, 2, 8), 0, 0), 3,
                   "<QxImage::qxSubtractImage()>Both colors must have same color depth");
    EXPECT_QX_TEXT(QxImage().qxAddImage(b, 0, 0), 5, "<QxImage::qxAddImage()> Image Data is NULL!");
    EXPECT_QX_CODE(a.qxAddImage(QxImage(), 0, 0), 5);
    // A zero-width image is treated as having no data, with code 5, just like a
    // default-constructed one.
    EXPECT_QX_CODE(QxImage(0, 5, 8).qxAddImage(QxImage(0, 1, 8), 0, 0), 5);

    // 8-bit images combine too; the result keeps this image's header and tags.
    QxImage grey = qxTestGrey(2, 1, {250, 10});
    grey.qxAddTag("k", "v");
    // Placing the 1 x 1 image at (1, 0) adds 10 only to the second byte, giving 20. The first byte
    // keeps 250.
    const QxImage sum = grey.qxAddImage(qxTestGrey(1, 1, {10}), 1, 0);
    EXPECT_EQ(qxTestBytes(sum), (std::vector<unsigned char>{250, 20}));
    EXPECT_EQ(sum.qxGetTag("k"), "v");
}

// Paste reference: inside the placed rectangle the other's pixel (promoted
// to the result depth: binary 0/255, grey repeated in all three bytes),
// outside it this image's pixel.
void expectPasted(const QxImage& result, const QxImage& self, const QxImage& other, int32_t x, int32_t y) {
    // For a non-colour image the channel index is forced to 0. A grey or binary source pixel is
    // therefore compared against each of the three result channels in turn, which checks the
    // promotion.
    ASSERT_EQ(result.qxGetWidth(), self.qxGetWidth());
    for (int32_t r = 0; r < self.qxGetHeight(); ++r) {
        for (int32_t c = 0; c < self.qxGetWidth(); ++c) {
            const bool inside = c >= x && c < x + other.qxGetWidth() && r >= y && r < y + other.qxGetHeight();
            for (int k = 0; k < channelsOf(result.qxGetDepth()); ++k) {
                const int want = inside ? qxTestPixel(other, c - x, r - y, other.qxGetDepth() == 24 ? k : 0)
                                        : qxTestPixel(self, c, r, self.qxGetDepth() == 24 ? k : 0);
                ASSERT_EQ(qxTestPixel(result, c, r, k), want) << c << "," << r << " channel " << k;
            }
        }
    }
}

// All nine depth pairs are tried at every placement. The returned copy takes the deeper of the two
// depths. The in-place paste keeps this image's depth, so it refuses a deeper other image with
// code 11. A failing placement must leave the in-place target byte-for-byte unchanged.
TEST(Paste, MatchesPerPixelReferenceForEveryDepthPairAndPlacement) {
    uint32_t seed = 100;
    const int32_t depths[] = {1, 8, 24};
    for (const Placement& p : kPlacements) {
        for (int32_t sd : depths) {
            for (int32_t od : depths) {
                SCOPED_TRACE(testing::Message() << "this " << sd << " other " << od << " at " << p.x << "," << p.y
                                                << " other " << p.ow << "x" << p.oh);
                const QxImage self = qxTestRandomImage(p.w, p.h, sd, ++seed);
                const QxImage other = qxTestRandomImage(p.ow, p.oh, od, ++seed);
                if (!p.fits) {
                    EXPECT_QX_CODE(self.qxPasteImage(other, p.x, p.y), 9);
                    QxImage target(self);
                    EXPECT_QX_CODE(target.qxPasteInImage(other, p.x, p.y), 9);
                    EXPECT_QX_CODE(target.qxPasteInByteImage(other, p.x, p.y), 9);
                    EXPECT_EQ(qxTestBytes(target), qxTestBytes(self));
                    continue;
                }
                // The row-level in-place paste is only exercised with equal depths, since mixed
                // depths make it throw code 7.
                if (sd == od) {  // the row worker itself, at every depth it serves
                    QxImage rows(self);
                    rows.qxPasteInByteImage(other, p.x, p.y);
                    expectPasted(rows, self, other, p.x, p.y);
                }
                const QxImage pasted = self.qxPasteImage(other, p.x, p.y);
                EXPECT_EQ(pasted.qxGetDepth(), std::max(sd, od));
                expectPasted(pasted, self, other, p.x, p.y);
                QxImage target(self);
                if (od > sd) {
                    EXPECT_QX_CODE(target.qxPasteInImage(other, p.x, p.y), 11);
                } else {
                    target.qxPasteInImage(other, p.x, p.y);
                    expectPasted(target, self, other, p.x, p.y);
                }
                // The copying byte paste accepts only 8-bit pairs; 24-bit images get code 7.
                if (sd == 8 && od == 8) {
                    expectPasted(self.qxPasteByteImage(other, p.x, p.y), self, other, p.x, p.y);
                }
            }
        }
    }
}

// Pixels are packed most significant bit first, so pixels 5..7 are the low three bits of byte 0.
// The test expects a new 1-bit image to read 0xFF. Clearing bits 0..2 gives 0xF8. In the strip,
// 0x1F puts 0 in its top three bits (black) and 1 in the five padding bits, which must not be
// copied. Byte 1 holds pixels 8 and 9 plus padding and stays 0xFF.
TEST(Paste, OneBitPasteKeepsTheRestOfTheRowAndPadding) {
    // Black 3-pixel strip at x = 5 into a white 10-pixel row: bits 5..7 of
    // byte 0 and nothing else change; the padding of byte 1 stays as it was.
    QxImage self(10, 1, 1);
    QxImage strip(3, 1, 1);
    strip.qxGetData()[0] = 0x1F;  // three black pixels, padding set
    self.qxPasteInImage(strip, 5, 0);
    EXPECT_EQ(self.qxGetData()[0], 0xF8);
    EXPECT_EQ(self.qxGetData()[1], 0xFF);
}

// The logged text depends on the direction of promotion. Grey receiving colour names qxPasteImage.
// Colour receiving grey, and grey receiving binary, name qxPasteInImage. qxTestLogged restores log
// level 3 afterwards.
TEST(Paste, PromotionLogsAndErrors) {
    const QxImage grey(4, 4, 8), colour(2, 2, 24);
    QxImage result;
    EXPECT_EQ(qxTestLogged([&] { result = grey.qxPasteImage(colour, 1, 1); }),
              "Warning....qxPasteImage() returning color image\n\n");
    EXPECT_EQ(result.qxGetDepth(), 24);
    const QxImage bigColour(4, 4, 24);
    EXPECT_EQ(qxTestLogged([&] { result = bigColour.qxPasteImage(QxImage(2, 2, 8), 0, 0); }),
              "Warning....qxPasteInImage() returning color image\n\n");
    EXPECT_EQ(qxTestLogged([&] { result = grey.qxPasteImage(QxImage(2, 2, 1), 0, 0); }),
              "Warning....qxPasteInImage() returning grayscale image\n\n");
    QxImage target(grey);
    EXPECT_QX_TEXT(target.qxPasteInImage(QxImage(2, 2, 24), 0, 0), 11, "<QxImage::qxPastInImage()> Invalid Depth Value");
    EXPECT_QX_TEXT(target.qxPasteInImage(QxImage(5, 1, 8), 0, 0), 9, "Paste image is too big!");
    EXPECT_QX_TEXT(QxImage().qxPasteImage(grey, 0, 0), 5, "<QxImage::qxPasteImage()> Image Data is NULL!");
}

// Every refusal here happens before any write: a column overrun (3 + 2 > 4), a row overrun (5 >
// 4), depth mismatches, and 24-bit data. The final byte comparison proves the grey target was left
// untouched.
TEST(Paste, BytePastesRefusePlacementsAndDepthsThatDoNotFit) {
    QxImage grey(4, 4, 8);
    const auto before = qxTestBytes(grey);
    EXPECT_QX_TEXT(grey.qxPasteByteImage(QxImage(2, 2, 8), 3, 0), 9, ": Paste image is too big!");
    EXPECT_QX_CODE(grey.qxPasteByteImage(QxImage(1, 5, 8), 0, 0), 9);
    EXPECT_QX_TEXT(grey.qxPasteInByteImage(QxImage(2, 2, 8), 0, 3), 9,
                   "<QxImage::qxPasteInByteImage()> Paste image is too big!");
    EXPECT_QX_CODE(grey.qxPasteByteImage(QxImage(2, 2, 24), 0, 0), 7);
    EXPECT_QX_TEXT(grey.qxPasteInByteImage(QxImage(2, 2, 1), 0, 0), 7,
                   "<QxImage::qxPasteInByteImage()> Both images must have the same depth");
    EXPECT_QX_CODE(grey.qxPasteInByteImage(QxImage(2, 2, 24), 0, 0), 7);
    EXPECT_QX_CODE(QxImage(4, 4, 24).qxPasteByteImage(QxImage(1, 1, 24), 0, 0), 7);
    EXPECT_QX_TEXT(QxImage().qxPasteByteImage(grey, 0, 0), 5, "<QxImage::qxPasteByteImage()> Image Data is NULL!");
    EXPECT_EQ(qxTestBytes(grey), before);
}

}  // namespace
