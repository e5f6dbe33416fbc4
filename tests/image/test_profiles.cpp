// Image statistics and profiles: normalizations, row and column sums,
// histograms, the black-and-white test, the ink centroid and its radius.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tests/image/qxopstestsupport.h"
#include "tests/qxtestsupport.h"

namespace {

using Ints = std::vector<int>;

TEST(Normalize, StretchesWithOneRangeOrPerPlane) {
    // Range 50..150: (100 - 50) * 255 / 100 = 127.5, truncated to 127, the same formula checked on
    // random images below.
    EXPECT_EQ(qxTestBytes(qxTestGrey(3, 1, {50, 100, 150}).qxNormalizeGlobalImage()),
              (std::vector<unsigned char>{0, 127, 255}));
    QxImage flat = qxTestGrey(2, 1, {9, 9});
    flat.qxAddTag("k", "v");
    // When min equals max, the bytes and tags come back unchanged.
    const QxImage same = flat.qxNormalizeGrayscaleImage();
    EXPECT_EQ(qxTestBytes(same), qxTestBytes(flat));
    EXPECT_EQ(same.qxGetTag("k"), "v");

    // Channel 0 spans 0..100, channel 1 0..255: one shared range changes
    // nothing, per-plane stretching maps channel 0 onto 0..255.
    QxImage colour(2, 1, 24);
    colour.qxSetPixel(0, 0, 0, 0, 7);
    colour.qxSetPixel(1, 0, 100, 255, 7);
    // qxNormalizeImage takes one min and max over all bytes, here 0..255, so it changes nothing.
    // qxNormalizeColorImage stretches each plane on its own range.
    EXPECT_EQ(qxTestBytes(colour.qxNormalizeImage()), qxTestBytes(colour));
    const QxImage perPlane = colour.qxNormalizeColorImage();
    EXPECT_EQ(qxTestPixel(perPlane, 1, 0, 0), 255);
    EXPECT_EQ(qxTestPixel(perPlane, 1, 0, 1), 255);
    EXPECT_EQ(qxTestPixel(perPlane, 0, 0, 2), 7);  // a flat plane stays as it was

    const QxImage bits = qxTestRandomImage(9, 2, 1, 3);
    // A 1-bit image comes back unchanged, and per-plane normalization of an 8-bit image gives code
    // 7.
    EXPECT_EQ(qxTestBytes(bits.qxNormalizeImage()), qxTestBytes(bits));
    EXPECT_QX_CODE(QxImage(2, 2, 8).qxNormalizeColorImage(), 7);
    EXPECT_QX_TEXT(QxImage().qxNormalizeImage(), 5,
                   "<QxImage::qxNormalizeImage()> QxImage::qxNormalizeImage() Image Data is NULL!");
}

TEST(Normalize, MatchesPerByteFormulaOnRandomImages) {
    for (int32_t depth : {8, 24}) {
        const QxImage img = qxTestRandomImage(17, 5, depth, 11u + depth, 128);
        const auto in = qxTestBytes(img);
        const int lo = *std::min_element(in.begin(), in.end());
        const int hi = *std::max_element(in.begin(), in.end());
        const auto out = qxTestBytes(img.qxNormalizeImage());
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Each output byte is the truncated value of (v - lo) * 255 / (hi - lo), with lo and
            // hi taken over every byte of the image.
            ASSERT_EQ(out[i], static_cast<int>((in[i] - lo) * 255.0 / (hi - lo))) << i;
        }
    }
}

TEST(Profiles, WorkedNumbersAndErrors) {
    const QxImage img = qxTestGrey(3, 2, {1, 2, 3, 10, 20, 30});
    // Mode 1 sums rows (1 + 2 + 3 = 6, 10 + 20 + 30 = 60) and mode 2 sums columns (1 + 10 = 11 and
    // so on). Mode 0 gives 11, 24 bits give 3 and zero width gives 5.
    EXPECT_EQ(img.qxProjectProfile(1), (Ints{6, 60}));
    EXPECT_EQ(img.qxProjectProfile(2), (Ints{11, 22, 33}));
    EXPECT_QX_CODE(img.qxProjectProfile(0), 11);
    EXPECT_QX_CODE(QxImage(2, 2, 24).qxProjectProfile(1), 3);
    EXPECT_QX_CODE(QxImage(0, 2, 8).qxProjectProfile(1), 5);

    QxImage bits(10, 1, 1);
    // 0xE0 sets pixels 0 to 2. In 0x3F, the bits for pixels 8 and 9 (0x80 and 0x40) are clear. The
    // histogram counts only the 10 real pixels: 7 black and 3 white, with the set padding bits
    // left out.
    bits.qxGetData()[0] = 0xE0;  // three white pixels
    bits.qxGetData()[1] = 0x3F;  // the six padding bits set, pixels 8 and 9 black
    EXPECT_EQ(bits.qxHistogramImage(), (Ints{7, 3}));
    EXPECT_QX_TEXT(QxImage(1, 1, 24).qxHistogramImage(), 11,
                   "<QxImage::qxHistogramImage()>  Histgram Only supports Binary and Gray Image");

    // The black-and-white test accepts only 0 and 255. A 1-bit image passes, and a 24-bit image
    // gives code 3.
    EXPECT_TRUE(qxTestGrey(2, 1, {0, 255}).qxIsGrayScaleBW());
    EXPECT_FALSE(qxTestGrey(3, 1, {0, 1, 255}).qxIsGrayScaleBW());
    EXPECT_TRUE(bits.qxIsGrayScaleBW());
    EXPECT_QX_CODE(QxImage(1, 1, 24).qxIsGrayScaleBW(), 3);
}

// Independent per-pixel reference of the measurements, through the pixel
// accessors, on random page-like images of every depth and edge sizes.
struct Reference {
    Ints rows, cols, histogram;
    QxPoint centroid;
    double rmaxInk = 0;
};

// Sums each pixel's grey value into its row and column and counts it in the histogram. The
// centroid weighs pixels by darkness, 255 minus the value, with colour averaged over channels by
// integer division. The centroid is the integer quotient of the weighted sums and stays at (0, 0)
// when there is no ink. rmaxInk is the largest distance from the centroid to a pixel with any
// channel below 255, or 0 when there is none.
Reference measure(const QxImage& img) {
    const int32_t w = img.qxGetWidth(), h = img.qxGetHeight(), depth = img.qxGetDepth();
    Reference ref;
    ref.rows.assign(h, 0);
    ref.cols.assign(w, 0);
    ref.histogram.assign(depth == 1 ? 2 : 256, 0);
    // 64-bit sums keep wide images exact.
    uint64_t sw = 0, sx = 0, sy = 0;
    auto weight = [&](int32_t x, int32_t y) -> int {
        if (depth != 24) return 255 - qxTestPixel(img, x, y);
        return ((255 - qxTestPixel(img, x, y, 0)) + (255 - qxTestPixel(img, x, y, 1)) + (255 - qxTestPixel(img, x, y, 2))) / 3;
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int v = qxTestPixel(img, x, y);
            ref.rows[y] += v;
            ref.cols[x] += v;
            // 1-bit values are 0 or 255, so v/255 picks bin 0 or 1.
            ++ref.histogram[depth == 1 ? v / 255 : v];
            const uint64_t wt = static_cast<uint64_t>(weight(x, y));
            sw += wt;
            sx += wt * x;
            sy += wt * y;
        }
    }
    if (sw > 0) ref.centroid = QxPoint(static_cast<int32_t>(sx / sw), static_cast<int32_t>(sy / sw));
    int64_t best = -1;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            bool ink = false;
            for (int k = 0; k < (depth == 24 ? 3 : 1); ++k) ink = ink || qxTestPixel(img, x, y, k) < 255;
            const int64_t dx = x - ref.centroid.x, dy = y - ref.centroid.y;
            if (ink) best = std::max(best, dx * dx + dy * dy);
        }
    }
    ref.rmaxInk = best < 0 ? 0.0 : std::sqrt(static_cast<double>(best));
    return ref;
}

TEST(Measurements, MatchPerPixelReferenceAtEveryDepthAndSize) {
    const int32_t sizes[][2] = {{1, 1}, {9, 1}, {1, 9}, {13, 7}, {64, 33}, {4100, 3}};
    uint32_t seed = 40;
    for (const auto& s : sizes) {
        for (int32_t depth : {1, 8, 24}) {
            for (int inkShare : {256, 8, 0}) {
                SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " depth " << depth << " ink " << inkShare);
                const QxImage img = qxTestRandomImage(s[0], s[1], depth, ++seed, inkShare);
                const Reference ref = measure(img);
                const QxPoint c = img.qxCentroid();
                EXPECT_EQ(c.x, ref.centroid.x);
                EXPECT_EQ(c.y, ref.centroid.y);
                EXPECT_DOUBLE_EQ(img.qxRmax(false), ref.rmaxInk);
                const double cx = c.x, cy = c.y, W = s[0], H = s[1];
                // The corner radius measures to W and H, not to W - 1 and H - 1.
                EXPECT_DOUBLE_EQ(img.qxRmax(true), std::max({std::hypot(cx, cy), std::hypot(W - cx, cy),
                                                             std::hypot(W - cx, H - cy), std::hypot(cx, H - cy)}));
                // Profiles are compared only at 8 bits and histograms only at 1 and 8 bits.
                if (depth == 8) {
                    EXPECT_EQ(img.qxProjectProfile(1), ref.rows);
                    EXPECT_EQ(img.qxProjectProfile(2), ref.cols);
                }
                if (depth != 24) {
                    EXPECT_EQ(img.qxHistogramImage(), ref.histogram);
                }
            }
        }
    }
}

TEST(Centroid, WorkedNumbersBlankPagesAndErrors) {
    QxImage img(4, 3, 8);
    img.qxSetPixel(3, 0, 0);
    const QxPoint c = img.qxCentroid();
    EXPECT_EQ(c.x, 3);
    EXPECT_EQ(c.y, 0);

    QxPoint blank(9, 9);
    // A blank page logs the message and returns (0, 0), overwriting the (9, 9). A blank 24-bit
    // page logs nothing.
    EXPECT_EQ(qxTestLogged([&] { blank = QxImage(4, 3, 8).qxCentroid(); }),
              "<QxImage::qxCentroid> Image is blank, no centroid");
    EXPECT_EQ(blank.x, 0);
    EXPECT_EQ(blank.y, 0);
    EXPECT_EQ(qxTestLogged([&] { QxImage(5, 3, 24).qxCentroid(); }), "");

    // Only the centroid pixel is dark: radius 0; to the corners of a 10 x 10
    // image around (5, 5): hypot(5, 5).
    QxImage dot(10, 10, 8);
    dot.qxSetPixel(5, 5, 0);
    EXPECT_EQ(dot.qxRmax(false), 0.0);
    // Around (5, 5) every corner of the 10x10 image is hypot(5, 5) away.
    EXPECT_DOUBLE_EQ(dot.qxRmax(true), std::hypot(5.0, 5.0));

    try {
        QxImage().qxCentroid();
        ADD_FAILURE() << "no exception";
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 5);
        EXPECT_STREQ(e.what(), "QxCentroid: Image Data is NULL!");  // no module, no line
    }
    // Zero height gives code 5 from qxRmax too.
    EXPECT_QX_CODE(QxImage(3, 0, 8).qxRmax(true), 5);
}

TEST(Centroid, SumsOfAFullPageStayExact) {
    // A black 300-dpi page: the weighted column sum is about 2.7 x 10^12,
    // far beyond 32 bits; the centroid is the truncated middle.
    QxImage page = QxImage::qxCreateForOverwrite(2480, 3508, 8);
    // qxCreateForOverwrite leaves the contents unspecified, so every byte is set black. The column
    // mean is 2479/2 = 1239.5, truncated to 1239, and 3507/2 = 1753.5 becomes 1753.
    std::fill_n(page.qxGetData(), static_cast<std::size_t>(2480) * 3508, 0);
    const QxPoint c = page.qxCentroid();
    EXPECT_EQ(c.x, 1239);
    EXPECT_EQ(c.y, 1753);
}

}  // namespace
