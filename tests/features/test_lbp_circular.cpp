// Circular LBP: codes against a direct per-pixel reference, histograms and
// grids against plain counting, settings text and the refusals. Agreement
// with scikit-image itself is checked by the Python tests, which can run it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "features/qxlbpbatch.h"
#include "features/qxlbpcircular.h"
#include "features/qxlbpsettings.h"
#include "image/qxexception.h"
#include "image/qximage.h"

namespace {
using Method = QxLBPCircular::Method;

// Pixels with long flat stretches (where a sample equals its centre and the
// rounding of the mix decides the bit) as well as noise.
std::vector<unsigned char> texture(int w, int h, unsigned seed) {
    // The same seed always gives the same texture.
    std::mt19937 rng(seed);
    std::vector<unsigned char> p(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Flat 5 x 3 blocks of 200 fill one block in three, arranged in diagonal bands.
            const bool flat = ((x / 5 + y / 3) % 3) == 0;
            p[static_cast<std::size_t>(y) * w + x] = flat ? 200 : static_cast<unsigned char>(rng() % 256);
        }
    }
    return p;
}

QxImage imageOf(int w, int h, const std::vector<unsigned char>& p) {
    // The pixel contents start unset, so every row is copied below.
    QxImage image = QxImage::qxCreateForOverwrite(w, h, 8);
    for (int y = 0; y < h; ++y) {
        // Rows are placed qxGetRowBytes() apart, so the copy stays correct even when that is
        // larger than w.
        std::memcpy(image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes(), &p[std::size_t(y) * w],
                    static_cast<std::size_t>(w));
    }
    return image;
}

// The operator written out per pixel, the obvious way: offsets rounded to 5
// decimals, zero outside, columns mixed first, bit p set when >= centre.
struct Reference {
    int w, h;
    // Holds a reference to the caller's pixels, so the Reference must not outlive that vector.
    const std::vector<unsigned char>& p;

    double pixel(double r, double c) const {
        // Points outside the image sample as 0.
        if (r < 0 || c < 0 || r >= h || c >= w) return 0;
        // samples only passes whole numbers here, because it calls this with floor or ceil values.
        return p[static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)];
    }
    std::vector<double> samples(int y, int x, int P, double R) const {
        std::vector<double> s;
        for (int i = 0; i < P; ++i) {
            // Point 0 lies to the right of the centre; the minus sign on sin below sends higher
            // indices upward first, since rows grow downward.
            const double a = 2 * 3.14159265358979323846 * i / P;
            // Rounding to 5 decimals removes tiny residues; for example, cos of a quarter turn is
            // about 6e-17, which would otherwise make floor and ceil differ.
            const double rp = std::nearbyint(-R * std::sin(a) * 1e5) / 1e5;
            const double cp = std::nearbyint(R * std::cos(a) * 1e5) / 1e5;
            const double r = y + rp, c = x + cp;
            // When a point falls on a pixel, floor equals ceil and the mix reduces to that pixel.
            const double r0 = std::floor(r), c0 = std::floor(c), r1 = std::ceil(r), c1 = std::ceil(c);
            const double dr = r - r0, dc = c - c0;
            // Columns are mixed first and rows second; the last-bit rounding this fixes can decide
            // a tie with the centre on flat patches.
            const double top = (1 - dc) * pixel(r0, c0) + dc * pixel(r0, c1);
            const double bottom = (1 - dc) * pixel(r1, c0) + dc * pixel(r1, c1);
            s.push_back((1 - dr) * top + dr * bottom);
        }
        return s;
    }
    uint64_t code(int y, int x, int P, double R, Method m) const {
        const std::vector<double> s = samples(y, x, P, R);
        const double centre = p[static_cast<std::size_t>(y) * w + x];
        std::vector<int> bit(static_cast<std::size_t>(P));
        uint64_t raw = 0;
        for (int i = 0; i < P; ++i) {
            // Ties set the bit, as in the 3 x 3 operator.
            bit[i] = s[i] >= centre;
            raw |= uint64_t(bit[i]) << i;
        }
        int changes = 0, ones = 0;
        for (int i = 0; i < P; ++i) {
            // Counts 0/1 changes around the circle, including the wrap from the last bit to the
            // first.
            changes += bit[i] != bit[(i + 1) % P];
            ones += bit[i];
        }
        switch (m) {
            case QxLBPCircular::QX_LBP_DEFAULT: return raw;
            case QxLBPCircular::QX_LBP_ROR: {
                // Rotation invariant: the smallest value over all P rotations; for example, with P
                // = 4 and bits 1 and 2 set (6), rotating by one gives 3.
                uint64_t best = raw;
                for (int k = 1; k < P; ++k) {
                    uint64_t r = 0;
                    for (int i = 0; i < P; ++i) r |= uint64_t(bit[(i + k) % P]) << i;
                    best = std::min(best, r);
                }
                return best;
            }
            // Patterns with at most two changes map to their count of ones (0 to P); every other
            // pattern maps to P + 1.
            case QxLBPCircular::QX_LBP_UNIFORM: return changes <= 2 ? ones : P + 1;
            default: {
                // Non-uniform patterns take the top code P(P-1)+2, and all ones take P(P-1)+1, so
                // P = 8 has 59 bins.
                if (changes > 2) return uint64_t(P) * (P - 1) + 2;
                if (ones == 0) return 0;
                if (ones == P) return uint64_t(P) * (P - 1) + 1;
                int start = 0;
                while (!(bit[start] && !bit[(start + P - 1) % P])) ++start;
                // Each run length has P rotations; for example, with P = 8, ones = 3 and start =
                // 2, the code is 1 + 2*8 + 6 = 23.
                return 1 + uint64_t(ones - 1) * P + (P - start) % P;
            }
        }
    }
};

TEST(LbpCircular, CodesAndVariancesMatchTheDirectFormulaAtEverySizeAndRadius) {
    struct Case {
        int w, h, P;
        double R;
    };
    // Edge sizes (1 x 1, one row, one column, smaller than the circle), radii
    // whose points fall on pixels and between them, P = 32 with its full codes,
    // a circle wholly outside the image.
    const Case cases[] = {{1, 1, 8, 1},    {1, 1, 4, 5},    {9, 1, 8, 1.5},  {1, 7, 12, 2},  {3, 3, 16, 5},
                          {2, 5, 24, 3},   {40, 31, 8, 1},  {40, 31, 4, 1.5}, {37, 29, 12, 2}, {33, 35, 16, 3},
                          {35, 30, 24, 5}, {30, 27, 32, 2}, {20, 20, 1, 1},  {20, 20, 2, 0.5}, {20, 20, 7, 13}, {5, 4, 8, 50}};
    const Method methods[] = {QxLBPCircular::QX_LBP_DEFAULT, QxLBPCircular::QX_LBP_ROR,
                              QxLBPCircular::QX_LBP_UNIFORM, QxLBPCircular::QX_LBP_NRI_UNIFORM};
    for (const Case& c : cases) {
        // The seed depends on width and P, so the cases do not share textures.
        const auto p = texture(c.w, c.h, static_cast<unsigned>(c.w * 131 + c.P));
        const Reference ref{c.w, c.h, p};
        std::vector<uint32_t> codes(p.size());
        for (const Method m : methods) {
            QxLBPCircular::qxCodes(p.data(), c.h, c.w, c.w, c.P, c.R, m, codes.data());
            int wrong = 0;
            for (int y = 0; y < c.h; ++y) {
                // Counting mismatches lets one message report the whole image.
                for (int x = 0; x < c.w; ++x) wrong += codes[std::size_t(y) * c.w + x] != ref.code(y, x, c.P, c.R, m);
            }
            EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " P=" << c.P << " R=" << c.R << " method " << m;
        }
        std::vector<double> var(p.size());
        QxLBPCircular::qxVariance(p.data(), c.h, c.w, c.w, c.P, c.R, var.data());
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const std::vector<double> s = ref.samples(y, x, c.P, c.R);
                double sum = 0, squares = 0;
                for (const double v : s) sum += v, squares += v * v;
                // The population variance of the P samples: the mean of the squares minus the
                // squared mean.
                const double expected = squares / c.P - (sum / c.P) * (sum / c.P);
                const double got = var[std::size_t(y) * c.w + x];
                // A zero variance is expected to come back as NaN, not 0.
                if (expected == 0) {
                    EXPECT_TRUE(std::isnan(got)) << y << "," << x;
                } else {
                    // A relative tolerance, because the two sums can round differently; it becomes
                    // an absolute 1e-9 for variances under 1.
                    EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << y << "," << x;
                }
            }
        }
    }
}

TEST(LbpCircular, AStrideWiderThanTheRowReadsOnlyTheRow) {
    const int w = 13, h = 9, stride = 20;
    const auto p = texture(w, h, 5);
    // Padding with 0xEE means any read past the row would change codes, most visibly near the
    // right edge where samples must count as 0.
    std::vector<unsigned char> padded(std::size_t(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y) std::memcpy(&padded[std::size_t(y) * stride], &p[std::size_t(y) * w], w);
    std::vector<uint32_t> a(p.size()), b(p.size());
    QxLBPCircular::qxCodes(p.data(), h, w, w, 8, 2.5, QxLBPCircular::QX_LBP_DEFAULT, a.data());
    // The fourth argument is the row step in bytes.
    QxLBPCircular::qxCodes(padded.data(), h, w, stride, 8, 2.5, QxLBPCircular::QX_LBP_DEFAULT, b.data());
    EXPECT_EQ(a, b);
}

// Histograms counted the plain way from the per-pixel values.
std::vector<double> plainFeatures(int w, int h, const std::vector<unsigned char>& p, const QxLBPSettings& s) {
    const Method m = QxLBPCircular::qxMethod(s.method);
    std::vector<double> out;
    for (const auto& [P, R] : s.scales) {
        // VAR takes its bin count from the settings; every other method takes it from qxBinCount.
        const std::size_t bins = m == QxLBPCircular::QX_LBP_VAR ? s.varBins : QxLBPCircular::qxBinCount(P, m);
        std::vector<uint32_t> codes(p.size());
        std::vector<double> var(p.size());
        if (m == QxLBPCircular::QX_LBP_VAR) {
            QxLBPCircular::qxVariance(p.data(), h, w, w, P, R, var.data());
        } else {
            QxLBPCircular::qxCodes(p.data(), h, w, w, P, R, m, codes.data());
        }
        for (int gy = 0; gy < s.gridRows; ++gy) {
            for (int gx = 0; gx < s.gridColumns; ++gx) {
                std::vector<double> hist(bins, 0.0);
                // Cell bounds come from integer division; for example, h = 29 split into 2 rows
                // gives rows 0..13 and 14..28, so each row falls in exactly one cell.
                for (int y = gy * h / s.gridRows; y < (gy + 1) * h / s.gridRows; ++y) {
                    for (int x = gx * w / s.gridColumns; x < (gx + 1) * w / s.gridColumns; ++x) {
                        const std::size_t i = std::size_t(y) * w + x;
                        if (m != QxLBPCircular::QX_LBP_VAR) {
                            hist[codes[i]] += 1;
                        } else if (var[i] >= s.varLow && var[i] <= s.varHigh) {
                            const double step = (s.varHigh - s.varLow) / s.varBins;
                            std::size_t b = 0;
                            while (b + 1 < bins && var[i] >= s.varLow + (b + 1) * step) ++b;
                            hist[b] += 1;
                        }
                    }
                }
                double total = 0;
                for (const double v : hist) total += v;
                // l1 divides each cell by its own total; an empty cell stays all zeros.
                for (const double v : hist) out.push_back(s.normalize && total > 0 ? v / total : v);
            }
        }
    }
    return out;
}

TEST(LbpCircular, HistogramsPerScaleAndCellEqualPlainCounting) {
    struct Case {
        int w, h;
        const char* line;
    };
    const Case cases[] = {
        {40, 30, "method=uniform scales=8:1"},
        {41, 29, "method=uniform scales=8:1,16:2,24:3 grid=2x2"},
        {17, 23, "method=nri_uniform scales=8:2 grid=3x5 normalize=l1"},
        {10, 7, "method=default scales=4:1.5,8:1 grid=10x7"},
        {25, 25, "method=ror scales=12:2 grid=1x4"},
        {30, 20, "method=var scales=8:1,4:3 grid=2x3 var-bins=7 var-range=0:2000"},
        {30, 20, "method=var scales=8:1 var-bins=5 var-range=100:900 normalize=l1"},
        {31, 19, "method=var scales=8:1.5 var-bins=9 var-range=0:3000"},  // no point on a pixel
        {3, 200, "method=uniform scales=16:5 grid=3x9"},
    };
    for (const Case& c : cases) {
        const auto p = texture(c.w, c.h, 77);
        const QxLBPSettings s = QxLBPSettings::qxParseLine(c.line);
        const std::vector<double> got = QxLBPCircular::qxFeatures(imageOf(c.w, c.h, p), s);
        EXPECT_EQ(got.size(), s.qxFeatureLength()) << c.line;
        // Exact equality, so qxFeatures has to count and divide in the same order as
        // plainFeatures.
        EXPECT_EQ(got, plainFeatures(c.w, c.h, p, s)) << c.line;
    }
}

TEST(LbpCircular, SettingsLineRoundTripsAndNamesTheLength) {
    struct Case {
        const char* line;
        std::size_t length;
    };
    const Case cases[] = {
        {"size=256 method=basic", 256},
        {"size=64 method=uniform scales=8:1 grid=1x1 normalize=none", 10},
        {"size=256 method=uniform scales=8:1,16:2,24:3 grid=2x2 normalize=l1", 4 * (10 + 18 + 26)},
        {"size=100 method=nri_uniform scales=8:0.10000000000000001 grid=3x1 normalize=none", 3 * 59},
        {"size=32 method=default scales=24:2.5 grid=1x1 normalize=none", std::size_t(1) << 24},
        {"size=32 method=var scales=8:1 grid=1x2 normalize=none var-bins=16 var-range=-1.5:1e+300", 32},
    };
    for (const Case& c : cases) {
        const QxLBPSettings s = QxLBPSettings::qxParseLine(c.line);
        EXPECT_EQ(s.qxFeatureLength(), c.length) << c.line;
        // Printing and reparsing must give the same text, and a leading "# lbp " must be accepted
        // as well.
        EXPECT_EQ(QxLBPSettings::qxParseLine(s.qxToLine()).qxToLine(), s.qxToLine());
        EXPECT_EQ(QxLBPSettings::qxParseLine("# lbp " + s.qxToLine()).qxToLine(), s.qxToLine());
    }
    // The written-out radius and the short 0.1 must parse to the same double.
    EXPECT_EQ(QxLBPSettings::qxParseLine("size=64 method=uniform scales=8:0.1").scales[0].second, 0.1);
    // Default settings print only size and method.
    EXPECT_EQ(QxLBPSettings::qxParseLine(QxLBPSettings().qxToLine()).qxToLine(), "size=256 method=basic");
}

// Fails unless f throws a QxException with code 7.
void expectCode7(const std::function<void()>& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << what << ": no exception";
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 7) << what << ": " << e.qxGetMessage();
    }
}

TEST(LbpCircular, BadSettingsAndArgumentsAreCode7) {
    const char* lines[] = {
        "size=256",                                             // no method
        "size=256 method=sobel scales=8:1",                     // unknown method
        "size=256 method=uniform",                              // no scale
        "size=256 method=uniform scales=0:1",                   // P < 1
        "size=256 method=uniform scales=33:1",                  // P > 32
        "size=256 method=default scales=25:1",                  // 2^25 bins
        "size=256 method=uniform scales=8:0",                   // R = 0
        "size=256 method=uniform scales=8:-1",                  // R < 0
        "size=256 method=uniform scales=8:nan",                 // R not a number
        "size=256 method=uniform scales=8:1,",                  // list does not parse
        "size=256 method=uniform scales=8",                     // no R
        "size=256 method=uniform scales=8:1 grid=0x1",          // no cells
        "size=16 method=uniform scales=8:1 grid=17x1",          // more cells than pixels
        "size=256 method=var scales=8:1",                       // var without bins
        "size=256 method=var scales=8:1 var-bins=4 var-range=5:5",
        "size=256 method=uniform scales=8:1 var-bins=4",        // var setting on another method
        "size=256 method=basic grid=2x2",                       // basic takes no options
        "size=256 method=uniform scales=8:1 colour=red",        // unknown key
        "size=256 method=uniform scales=8:1 normalize=l2",
    };
    // Each line must be refused on its own.
    for (const char* line : lines) expectCode7([&] { QxLBPSettings::qxParseLine(line); }, line);

    const std::vector<std::map<std::string, std::string>> options = {
        {{"points", "0"}}, {{"radius", "abc"}}, {{"radius", "-2"}}, {{"method", "nope"}},
        {{"grid", "2x"}}, {{"method", "var"}}, {{"scales", "8:1"}, {"points", "8"}}, {{"scales", "8;1"}},
        {{"colour", "red"}},
    };
    for (const auto& o : options) {
        // The failure message names the first key of each map.
        expectCode7([&] { QxLBPSettings::qxFromOptions(o, 256); }, o.begin()->first + "=" + o.begin()->second);
    }
    const auto p = texture(8, 8, 1);
    std::vector<uint32_t> codes(p.size());
    // P and R are captured by value so each closure keeps its own pair; p and codes are captured
    // by reference and live until the test ends.
    const auto call = [&](int P, double R) {
        return [&, P, R] { QxLBPCircular::qxCodes(p.data(), 8, 8, 8, P, R, QxLBPCircular::QX_LBP_UNIFORM, codes.data()); };
    };
    expectCode7(call(0, 1), "P = 0");
    expectCode7(call(33, 1), "P = 33");
    expectCode7(call(8, 0), "R = 0");
    expectCode7(call(8, std::numeric_limits<double>::infinity()), "R = inf");
    expectCode7(call(8, std::nan("")), "R = nan");
    // At size 256, nine cells across parse fine; the 8-wide image is what must be refused, at
    // feature time.
    QxLBPSettings grid = QxLBPSettings::qxParseLine("size=256 method=uniform scales=8:1 grid=9x1");
    expectCode7([&] { QxLBPCircular::qxFeatures(imageOf(8, 8, p), grid); }, "grid wider than the image");
}

TEST(LbpCircular, FromOptionsDefaultsToUniformEightOneAndNothingMeansBasic) {
    // An empty option map gives basic.
    EXPECT_EQ(QxLBPSettings::qxFromOptions({}, 128).qxToLine(), "size=128 method=basic");
    // A grid option alone fills in uniform with scale 8:1.
    EXPECT_EQ(QxLBPSettings::qxFromOptions({{"grid", "2x3"}}, 64).qxToLine(),
              "size=64 method=uniform scales=8:1 grid=2x3 normalize=none");
    // A radius option with var becomes scale 8:2, and the range is filled in.
    EXPECT_EQ(QxLBPSettings::qxFromOptions({{"method", "var"}, {"var-bins", "4"}, {"radius", "2"}}, 64).qxToLine(),
              "size=64 method=var scales=8:2 grid=1x1 normalize=none var-bins=4 var-range=0:16256.25");
}

TEST(LbpCircular, BatchRunsGiveEachFileItsFeaturesInOrder) {
    const std::string dir = testing::TempDir();
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir + "/circ_" + std::to_string(i) + ".png");
        if (i == 2) continue;  // missing: fails alone
        // Each file gets a different width and texture, so the features differ from file to file.
        imageOf(30 + i, 20, texture(30 + i, 20, i)).qxSaveImage(files.back().c_str());
    }
    const QxLBPSettings circular = QxLBPSettings::qxParseLine("size=24 method=uniform scales=8:1,8:2 grid=2x1");
    QxLBPSettings basic;
    basic.size = 24;
    for (const int jobs : {1, 3}) {
        std::vector<std::size_t> order;
        // The callback receives the file index and its result; with 1 and 3 jobs alike, calls must
        // arrive in file order.
        QxLBPBatch::qxRun(files, circular, jobs, [&](std::size_t i, QxLBPResult& r) {
            order.push_back(i);
            EXPECT_EQ(r.qxOk(), i != 2);
            if (r.qxOk()) {
                // Each batch result must equal the single-file path for the same settings.
                EXPECT_EQ(r.features, QxLBPBatch::qxImageFeatures(files[i], circular));
            }
        });
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    }
    const std::vector<int32_t> counts = QxLBPBatch::qxImageFeature(files[0], 24);
    // With basic settings, the double features are exactly the integer counts at the same size.
    EXPECT_EQ(QxLBPBatch::qxImageFeatures(files[0], basic), std::vector<double>(counts.begin(), counts.end()));
    // The missing file's remove fails without effect on the test.
    for (const std::string& f : files) std::remove(f.c_str());
}
}  // namespace
