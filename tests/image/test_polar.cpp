// Polar transforms and contours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tests/image/qxopstestsupport.h"
#include "tests/qxtestsupport.h"

namespace {

// The reference angles are built with this constant.
const double kTwoPi = 2 * 3.14159265359;

// The bilinear sample written out literally: truncated neighbours, white
// outside the image, rounded half up, clamped to 0..255.
int referenceSample(const std::function<int(int32_t, int32_t)>& pixel, int32_t w, int32_t h, double sx, double sy) {
    // Non-finite coordinates, which arise from dividing by a radius of 0, read as white.
    if (!std::isfinite(sx) || !std::isfinite(sy)) return 255;  // infinitely far out (radius 0)
    // The neighbours are truncated, not floored: at sy = -0.5, y0 becomes 0 and fy becomes -0.5,
    // so the weights extrapolate to 1.5 and -0.5 instead of picking row -1.
    const int32_t x0 = static_cast<int32_t>(std::trunc(sx)), y0 = static_cast<int32_t>(std::trunc(sy));
    const double fx = sx - x0, fy = sy - y0;
    auto at = [&](int32_t x, int32_t y) -> double {
        return (x >= 0 && x < w && y >= 0 && y < h) ? pixel(x, y) : 255.0;
    };
    const double v = (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x0 + 1, y0) +
                     fx * fy * at(x0 + 1, y0 + 1) + (1 - fx) * fy * at(x0, y0 + 1);
    // Rounds half up, then clamps, so 382.5 becomes 255 and -127.5 becomes 0.
    return static_cast<int>(std::min(255.0, std::max(0.0, std::floor(v + 0.5))));
}

// Compares every channel of `result` with `expected(k, x, y)`, which gives
// the grey sample; 1-bit results hold it binarized at 127.
void expectSamples(const QxImage& result, const std::function<int(int, int32_t, int32_t)>& expected) {
    const int32_t depth = result.qxGetDepth();
    for (int32_t y = 0; y < result.qxGetHeight(); ++y) {
        for (int32_t x = 0; x < result.qxGetWidth(); ++x) {
            for (int k = 0; k < (depth == 24 ? 3 : 1); ++k) {
                int want = expected(k, x, y);
                // At 1 bit, a grey sample of 127 or more is expected as white.
                if (depth == 1) want = want >= 127 ? 255 : 0;
                ASSERT_EQ(qxTestPixel(result, x, y, k), want) << x << "," << y << " channel " << k;
            }
        }
    }
}

struct Case {
    int32_t w, h;
    int inkShare;
};
const Case kCases[] = {{1, 1, 256}, {9, 1, 256}, {1, 6, 8}, {13, 7, 256}, {31, 17, 8}, {31, 17, 0}, {20, 20, 4}};

TEST(Polar, MatchesPerPixelReferenceAtEveryDepthAndSize) {
    uint32_t seed = 70;
    for (const Case& c : kCases) {
        for (int32_t depth : {1, 8, 24}) {
            for (bool toCorners : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " depth " << depth << " corners " << toCorners);
                // The seed is pre-incremented, so each size, depth and corner choice gets its own
                // image.
                const QxImage img = qxTestRandomImage(c.w, c.h, depth, ++seed, c.inkShare);
                const QxPoint centre = img.qxCentroid();
                const double rmax = img.qxRmax(toCorners);
                const QxImage polar = img.qxPolarImage(toCorners);
                ASSERT_EQ(polar.qxGetDepth(), depth);
                expectSamples(polar, [&](int k, int32_t j, int32_t i) {
                    // In the polar layout, row i is radius i*rmax/h and column j is angle
                    // 2*pi*j/w, so the result has the source's size.
                    const double r = i * rmax / c.h;
                    const double theta = kTwoPi * j / c.w;
                    return referenceSample([&](int32_t x, int32_t y) { return qxTestPixel(img, x, y, k); }, c.w, c.h,
                                           std::cos(theta) * r + centre.x, std::sin(theta) * r + centre.y);
                });

                // Back onto the plane around the same centre and radius.
                const QxImage back = polar.qxCartesianImage(centre, rmax);
                expectSamples(back, [&](int k, int32_t x, int32_t y) {
                    const double dx = x - centre.x, dy = y - centre.y;
                    if (dx == 0 && dy == 0) return qxTestPixel(polar, x, y, k);
                    double phi = std::atan2(dy, dx);
                    if (phi < 0) phi += kTwoPi;
                    return referenceSample([&](int32_t px, int32_t py) { return qxTestPixel(polar, px, py, k); },
                                           c.w, c.h, c.w * phi / kTwoPi, c.h * std::hypot(dx, dy) / rmax);
                });
            }
        }
    }
}

TEST(Polar, WorkedCases) {
    // Only the centroid pixel is dark: radius 0, every sample is that pixel.
    QxImage dot(9, 7, 8);
    dot.qxSetPixel(4, 3, 40);
    // With rmax(false) = 0, every polar sample lands on the centroid pixel (4, 3), the only dark
    // one.
    const QxImage flat = dot.qxPolarImage(false);
    for (unsigned char b : qxTestBytes(flat)) ASSERT_EQ(b, 40);
    // To the corners: row 0 repeats the centroid pixel across all columns.
    const QxImage wide = dot.qxPolarImage(true);
    for (int32_t j = 0; j < 9; ++j) EXPECT_EQ(wide.qxGetPixelScale(j, 0), 40);
    // A white page: centroid (0, 0), radius 0, a white result.
    for (unsigned char b : qxTestBytes(QxImage(5, 4, 8).qxPolarImage(false))) ASSERT_EQ(b, 255);

    // The default centre of a 10 x 10 image is (5, 5): its pixel is copied.
    QxImage src = qxTestRandomImage(10, 10, 8, 5);
    // qxCartesianImage without arguments centres on (5, 5) here, and the centre pixel is copied as
    // it is.
    src.qxSetPixel(5, 5, 17);
    EXPECT_EQ(src.qxCartesianImage().qxGetPixelScale(5, 5), 17);
}

TEST(Polar, ExtrapolatedSamplesAreClampedNotWrapped) {
    // Pixel (1, 0) around centre (0, 0) with radius -8 samples the polar
    // image at (0, -0.5): weights 1.5 on (0, 0) and -0.5 on (0, 1).
    const QxImage bright = qxTestGrey(4, 4, {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(bright.qxCartesianImage(QxPoint(0, 0), -8.0).qxGetPixelScale(1, 0), 255);  // 382.5, not 127
    const QxImage dark = qxTestGrey(4, 4, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(dark.qxCartesianImage(QxPoint(0, 0), -8.0).qxGetPixelScale(1, 0), 0);  // -127.5, not 129
}

TEST(Polar, RefusesImagesWithoutPixelsAndOtherDepths) {
    // A missing image in qxPolarImage is reported with qxNormalizeGlobalImage's message; zero
    // width or zero height also gives 5.
    EXPECT_QX_TEXT(QxImage().qxPolarImage(true), 5, "<QxImage::qxNormalizeGlobalImage()> Image Data is NULL!");
    EXPECT_QX_CODE(QxImage(0, 4, 8).qxPolarImage(true), 5);
    EXPECT_QX_CODE(QxImage(4, 0, 8).qxCartesianImage(), 5);
    EXPECT_QX_TEXT(QxImage().qxCartesianImage(QxPoint(0, 0), 1.0), 5,
                   "<QxImage::qxCartesianImage()> Image Data is NULL!");
    // rmax 0: every pixel but the centre samples infinitely far out.
    const QxImage white = QxImage(3, 3, 8).qxCartesianImage(QxPoint(1, 1), 0.0);
    for (unsigned char b : qxTestBytes(white)) ASSERT_EQ(b, 255);
}

QxImage squareOnWhite() {
    // A black 5x5 square covering 2..6 on a 9x9 white page.
    QxImage img(9, 9, 8);
    for (int32_t y = 2; y < 7; ++y) {
        for (int32_t x = 2; x < 7; ++x) img.qxSetPixel(x, y, 0);
    }
    return img;
}

TEST(Contour, KeepsTheBorderOfBlackRegions) {
    QxImage square = squareOnWhite();
    square.qxAddTag("k", "v");
    const QxImage outline = square.qxContourImage();
    EXPECT_EQ(outline.qxGetTag("k"), "v");
    int black = 0;
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
            // The border is the ring of the square: 25 pixels minus the 9 inside, which gives the
            // 16 counted below.
            const bool border = x >= 2 && x <= 6 && y >= 2 && y <= 6 && (x == 2 || x == 6 || y == 2 || y == 6);
            EXPECT_EQ(outline.qxGetPixelScale(x, y), border ? 0 : 255) << x << "," << y;
            black += outline.qxGetPixelScale(x, y) == 0;
        }
    }
    EXPECT_EQ(black, 16);
    // An all-black 2x2 image comes back all white.
    for (unsigned char b : qxTestBytes(qxTestGrey(2, 2, {0, 0, 0, 0}).qxContourImage())) {
        EXPECT_EQ(b, 255);  // all frame
    }
}

TEST(Contour, BinaryInputGivesGreyWithWarningAndErrors) {
    const QxImage grey = squareOnWhite();
    QxImage bits(9, 9, 1);
    for (int32_t y = 0; y < 9; ++y) {
        // 0 clears a bit and 255 sets it, so the 1-bit copy holds the same square.
        for (int32_t x = 0; x < 9; ++x) bits.qxSetPixel(x, y, static_cast<unsigned char>(grey.qxGetPixelScale(x, y)));
    }
    QxImage outline;
    // A 1-bit input logs the warning and returns an 8-bit image with the same bytes as the grey
    // result.
    EXPECT_EQ(qxTestLogged([&] { outline = bits.qxContourImage(); }), "Warning....returning grayscale image\n \n");
    EXPECT_EQ(outline.qxGetDepth(), 8);
    EXPECT_EQ(qxTestBytes(outline), qxTestBytes(grey.qxContourImage()));

    // A grey value other than 0 or 255 gives 3, a 24-bit image gives 3 and a missing image gives
    // 5. Each text is matched exactly as thrown, leading character included.
    EXPECT_QX_TEXT(qxTestGrey(2, 1, {0, 128}).qxContourImage(), 3,
                   "<QxImage::qxContourImage()> Not Yet Implemented - non black/white images!");
    EXPECT_QX_TEXT(QxImage(2, 2, 24).qxContourImage(), 3,
                   ">QxImage::qxContourImage()> Not Yet Implemented - 24 bit images!");
    EXPECT_QX_TEXT(QxImage().qxContourImage(), 5, ",<QxImage::qxContourImage()> Image Data is NULL!");
}

}  // namespace
