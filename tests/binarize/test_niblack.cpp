// Tiled Niblack-family binarization: bit-exact against a plain reference that
// follows the algorithm step by step (window copies, whole-image statistics,
// one pixel at a time), log text included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "image/qxlogger.h"
#include "tests/qxtestsupport.h"

namespace {

// ---------------------------------------------------------------------------
// The reference: slow and literal.

struct Reference {
    // Stored row by row, W bytes per row with no padding, so pixel (x, y) is at y × W + x.
    std::vector<unsigned char> bits;  // one byte per pixel, 1 = set
    std::string log;
};

// Appends printf-style text to the log; vsnprintf would cut anything past 511 characters.
void add(std::string& log, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log += text;
}

// The steps, in order: tile size, optional page statistics, per-tile inversion flags and class
// sums, class deviations, one threshold per tile from its stats window, then two 3-tile smoothing
// passes and the per-pixel comparison; each log line comes out at the matching step.
Reference referenceNiblack(const QxImage& img, int method, double k, bool globalStats) {
    Reference out;
    std::string& log = out.log;
    const int W = img.qxGetWidth(), H = img.qxGetHeight(), N = W * H;
    auto P = [&](int x, int y) { return static_cast<int>(img.qxGetData()[y * img.qxGetRowBytes() + x]); };
    // Tile side is 2 × trunc(ln N), at least 1: 120 × 90 gives ln 10800 ≈ 9.29, so t = 18; 56 × 56
    // gives ln 3136 ≈ 8.05, so t = 16; a 1 × 1 image gives 0, raised to 1.
    int t = 2 * static_cast<int>(std::log(static_cast<double>(N)));
    if (t == 0) t = 1;
    // The stats window reaches t / 4 beyond the tile on each side: t = 16 gives 16 + 2 × 4 = 24.
    const int statwin = t + 2 * (t / 4);
    // Tile counts round up, so 120 / 18 gives 7 tiles across, the last one 12 pixels wide.
    const int nx = static_cast<int>(std::ceil(static_cast<double>(W) / t));
    const int ny = static_cast<int>(std::ceil(static_cast<double>(H) / t));
    // Method 7 matches none of these and prints no name line; the formats, tabs included, must
    // equal the converter's text for the log comparison to pass.
    if (method == 0) add(log, "Running Niblack's method with parameter k=%4.2f.\n", k);
    if (method == 3) add(log, "Running modified Niblack's method with parameter k =\t%4.2f.\n", k);
    if (method == 1) add(log, "Running Sauvola's method with parameter k=%4.2f.\n", k);
    if (method == 2) add(log, "Running method of Wolf/Jolion with gain =\t%4.2f.\n", k);
    add(log, "Thresh window: %d x %d. Stats window: %d x %d.\n", t, t, statwin, statwin);

    // Page mean and sample deviation (divisor N - 1) are taken only with page statistics on; a
    // zero sum of squares keeps a 1 × 1 page from dividing by zero.
    double gmean = 0, gsdev = 0;
    if (globalStats) {
        double sum = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) sum += P(x, y);
        gmean = sum / N;
        double gssq = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) gssq += (P(x, y) - gmean) * (P(x, y) - gmean);
        gsdev = gssq > 0 ? std::sqrt(gssq / (N - 1)) : 0;
        add(log, "Global graylevel mean: %6.4f\n", gmean);
        add(log, "Global graylevel standard deviation: %6.4f\n", gsdev);
    }
    // Tile (i, j) covers [x0, x1) × [y0, y1), clipped at the right and bottom edges.
    auto tileBox = [&](int i, int j, int& x0, int& x1, int& y0, int& y1) {
        x0 = i * t, x1 = std::min((i + 1) * t, W), y0 = j * t, y1 = std::min((j + 1) * t, H);
    };
    std::vector<bool> flag(nx * ny, false);
    // M, the darkest grey over all tiles, is tracked only for method 2 and starts at 255; maxsdev,
    // the largest tile deviation, is filled only with page statistics on and otherwise stays 0.
    double M = 255, maxsdev = 0, nrmsum = 0, invsum = 0;
    int nrmtotal = 0, invtotal = 0;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            int x0, x1, y0, y1;
            tileBox(i, j, x0, x1, y0, y1);
            const int n = (x1 - x0) * (y1 - y0);
            double sum = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    sum += P(x, y);
                    if (method == 2) M = std::min<double>(M, P(x, y));
                }
            bool inv = false;
            if (globalStats) {
                const double bmean = sum / n;
                double ssq = 0, scub = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const double d = P(x, y) - bmean;
                        ssq += d * d;
                        scub += d * d * d;
                    }
                const double bsdev = ssq > 0 ? std::sqrt(ssq / (n - 1)) : 0;
                // m3 is the third-moment sum over n - 1, used as a skew measure.
                const double m3 = scub != 0 ? scub / (n - 1) : 0;
                maxsdev = std::max(maxsdev, bsdev);
                // A tile counts as inverted only if its mean is below 127.5 and either its skew
                // exceeds 200 × its deviation or its deviation is under 0.555 of the page's;
                // without page statistics no tile is inverted.
                inv = bmean < 127.5 && (200 * bsdev < m3 || 0.555 * gsdev > bsdev);
            }
            // Each tile's pixel sum and count go to the inverted or the normal class by its flag.
            flag[j * nx + i] = inv;
            (inv ? invsum : nrmsum) += sum;
            (inv ? invtotal : nrmtotal) += n;
        }
    }
    // A class with no pixels gets an average of 0.
    const double nrmavg = nrmtotal > 0 ? nrmsum / nrmtotal : 0;
    double invavg = invtotal > 0 ? invsum / invtotal : 0;
    add(log, "Image dimensions: width = %d\theight = %d\ttotal pixels = %d\n", W, H, N);
    add(log, "Normal sum = %4.1f\ttotal pixels = %d\n", nrmsum, nrmtotal);
    add(log, "Inverted sum = %4.1f\ttotal pixels = %d\n", invsum, invtotal);
    add(log, "Number of pixels in image: %d\n", nrmtotal + invtotal);

    // Squared deviations are taken from the tile's class average; a tile whose mean square exceeds
    // 3600, an RMS deviation above 60, is also tallied as high-variance, for example a 324-pixel
    // tile whose sum passes 1,166,400.
    double nrmssq = 0, invssq = 0, nrmadj = 0, invadj = 0;
    int nrmtotal_adj = 0, invtotal_adj = 0;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            int x0, x1, y0, y1;
            tileBox(i, j, x0, x1, y0, y1);
            const int n = (x1 - x0) * (y1 - y0);
            const bool inv = flag[j * nx + i];
            const double avg = inv ? invavg : nrmavg;
            double ssq = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) ssq += (P(x, y) - avg) * (P(x, y) - avg);
            (inv ? invssq : nrmssq) += ssq;
            if (ssq > 3600.0 * n) {
                (inv ? invtotal_adj : nrmtotal_adj) += n;
                (inv ? invadj : nrmadj) += ssq;
            }
        }
    }
    // Sample deviations per class; the adjusted ones leave out the high-variance tiles and fall
    // back to the plain deviation when fewer than two pixels would remain.
    const double nrmsdev = nrmtotal > 1 ? std::sqrt(nrmssq / (nrmtotal - 1)) : 0;
    const double invsdev = invtotal > 1 ? std::sqrt(invssq / (invtotal - 1)) : 0;
    const double nrmsdev_adj = nrmtotal - nrmtotal_adj > 1
                                   ? std::sqrt((nrmssq - nrmadj) / (nrmtotal - nrmtotal_adj - 1)) : nrmsdev;
    const double invsdev_adj = invtotal - invtotal_adj > 1
                                   ? std::sqrt((invssq - invadj) / (invtotal - invtotal_adj - 1)) : invsdev;
    // These lines appear only when the class has more than one pixel, so a page without inverted
    // tiles prints no inverted line.
    if (nrmtotal > 1) add(log, "Normal text average = %4.8f\tsdev = %4.8f\n", nrmavg, nrmsdev);
    if (invtotal > 1) add(log, "Inverted text average = %4.8f\tsdev = %4.8f\n", invavg, invsdev);
    add(log, "nrmtotal = %d\tnrmtotal_adj = %d\tinvtotal = %d\tinvtotal_adj = %d\n", nrmtotal, nrmtotal_adj,
        invtotal, invtotal_adj);
    if (nrmtotal - nrmtotal_adj > 1)
        add(log, "Normal text average (adjusted) = %4.8f\tsdev = %4.8f\n", nrmavg, nrmsdev_adj);
    if (invtotal - invtotal_adj > 1)
        add(log, "Inverted text average (adjusted) = %4.8f\tsdev = %4.8f\n", invavg, invsdev_adj);
    // Flipped after logging: from here on inverted tiles work on the mirrored scale 255 - p, so
    // the same rules serve both classes.
    invavg = 255 - invavg;
    bool bimodal = true;
    // For method 3 the bimodal rule is switched off on pages with over 75 tiles either way, or
    // when either class has under 2% of its pixels in high-variance tiles; the + 1 keeps an empty
    // class from dividing by zero.
    if (method == 3 && (nx > 75 || ny > 75 || static_cast<double>(invtotal_adj) / (invtotal + 1) < 0.02 ||
                        static_cast<double>(nrmtotal_adj) / (nrmtotal + 1) < 0.02))
        bimodal = false;

    std::vector<int> thresh(nx * ny);
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const int x0 = i * t, y0 = j * t;
            // The window starts t / 4 before the tile, clamped at 0, and is cut at the image edge:
            // on the 56 × 56 page the last tile, x0 = 48, gets ox = 44 and width min(24, 12) = 12.
            const int ox = std::max(0, x0 - t / 4), oy = std::max(0, y0 - t / 4);
            const QxImage crop = img.qxSubImage(ox, oy, std::min(statwin, W - ox), std::min(statwin, H - oy));
            const int numpixels = crop.qxGetWidth() * crop.qxGetHeight();
            const QxImageStatistics st = crop.qxGetStatistics();
            // The window mean is floored before use; s is the window's standard deviation as
            // qxGetStatistics reports it.
            double m = std::floor(st.mean[0]), s = st.standardDeviation[0];
            const bool inv = flag[j * nx + i];
            int pixelcount[256] = {};
            for (int y = 0; y < crop.qxGetHeight(); ++y)
                for (int x = 0; x < crop.qxGetWidth(); ++x) {
                    const int p = crop.qxGetData()[y * crop.qxGetRowBytes() + x];
                    // Inverted tiles count mirrored grey levels, in line with the mirrored class
                    // average.
                    ++pixelcount[inv ? 255 - p : p];
                }
            const double cmean = inv ? invavg : nrmavg, csdev = inv ? invsdev : nrmsdev,
                         csdev_adj = inv ? invsdev_adj : nrmsdev_adj;
            if (inv) m = 255 - m;
            // Class mean minus two adjusted class deviations, truncated toward zero; it can be
            // negative.
            const int gbackground = static_cast<int>(cmean - 2.0 * csdev_adj);
            int T;
            // Base thresholds: Niblack and modified Niblack use m + k s; Sauvola m (1 + k (1 - s /
            // 128)); Wolf/Jolion (1 + k) m - k M - k (s / maxsdev)(m - M), the last term dropped
            // when maxsdev is 0; any other method, 7 included, gets a fixed 128.
            if (method == 0 || method == 3) T = static_cast<int>(k * s + m);
            else if (method == 1) T = static_cast<int>(m * (1 + k * (1 - s / 128)));
            else if (method == 2)
                T = static_cast<int>((1 + k) * m - k * M - (maxsdev > 0 ? k * (s / maxsdev) * (m - M) : 0.0));
            else T = 128;
            int smoothcount[256], pixeltotal[256], mode = 0, modecount = 0, cutoff = 0, climbindex = 0, bincount = 0;
            double avgcount = 0;
            // Method 3 smooths the window histogram with a 7-bin box (edge bins average fewer
            // bins, integer division), builds cumulative counts, finds the mode at or above m with
            // the first of equal peaks winning, and cuts off at 30% of the mode's count plus one.
            if (method == 3) {
                for (int b = 0; b < 256; ++b) {
                    int sum = 0, cnt = 0;
                    for (int d = -3; d <= 3; ++d)
                        if (b + d >= 0 && b + d <= 255) sum += pixelcount[b + d], ++cnt;
                    smoothcount[b] = sum / cnt;
                }
                pixeltotal[0] = pixelcount[0];
                for (int b = 1; b < 256; ++b) pixeltotal[b] = pixeltotal[b - 1] + pixelcount[b];
                mode = static_cast<int>(m);
                for (int b = static_cast<int>(m); b <= 255; ++b)
                    if (smoothcount[b] > modecount) modecount = smoothcount[b], mode = b;
                cutoff = static_cast<int>(0.3 * modecount) + 1;
                climbindex = mode;
                // climbindex ends at the lowest bin in [96, mode] whose smoothed count reaches the
                // cutoff; with the mode below 96 the loop never runs and climbindex stays at the
                // mode.
                for (int b = mode; b >= 96; --b)
                    if (smoothcount[b] >= cutoff) climbindex = b;
                long long binsum = 0;
                // bincount is the number of non-empty bins up to climbindex - 6, and avgcount
                // their average count.
                for (int b = 0; b <= climbindex - 6; ++b)
                    if (pixelcount[b] > 0) ++bincount, binsum += pixelcount[b];
                avgcount = bincount ? static_cast<double>(binsum) / bincount : 0;
                const int c5 = std::max(0, climbindex - 5);
                // Bimodal case: the window's deviation is over twice the class's, so mean and
                // deviation are recomputed from bin climbindex - 5 upward and T = m + 4 k s; the
                // logged product is only printed.
                if (bimodal && 2.0 * csdev < s) {
                    add(log, "ADJUSTING FOR BIMODAL DISTRIBUTION:\n");
                    add(log, "mean = %4.8f\tsdev = %4.8f\tsdev_factor = %4.8f\tgsdev = %4.8f\nproduct = %4.8f\n", m,
                        s, 2.0, csdev, 4.8 * 2.0 * csdev);
                    double total = 0, wsum = 0;
                    for (int b = c5; b <= 255; ++b) total += pixelcount[b], wsum += b * pixelcount[b];
                    m = wsum / total;
                    double sq = 0;
                    for (int b = c5; b <= 255; ++b) sq += pixelcount[b] * ((b - m) * (b - m));
                    s = total > 1 ? std::sqrt(sq / (total - 1)) : 0;
                    T = static_cast<int>(4.0 * k * s + m);
                } else if (0.00167 * numpixels <= avgcount && 0.0714 * cmean < bincount &&
                           climbindex < cmean - 0.75 * csdev_adj && pixeltotal[c5] < 0.25 * numpixels) {
                    // T becomes the first bin b with pixeltotal[c5] ≤ -2.2 k × pixeltotal[b]; with
                    // k = -0.5 that reads 1.1 × pixeltotal[b] ≥ pixeltotal[c5], so for
                    // pixeltotal[c5] = 110 the first cumulative count of at least 100; with no
                    // such bin T = 256, clamped below.
                    add(log, "ADJUSTING FOR DROP IN CONTRAST:\n");
                    T = 256;
                    for (int b = 0; b <= 255; ++b)
                        if (pixeltotal[c5] <= -2.2 * k * pixeltotal[b]) {
                            T = b;
                            break;
                        }
                } else if (0.555 * csdev_adj > s) {
                    // T takes the lower of gbackground and m + 4 k s through integer halves; for
                    // two non-negative values this always gives the smaller one.
                    add(log, "ADJUSTING FOR PROBABLE BACKGROUND:\n");
                    const int v = static_cast<int>(4.0 * k * s + m);
                    T = (gbackground + v) / 2 - std::abs(gbackground - v) / 2;
                }
            }
            // Mirror back for inverted tiles, then clamp to 0..255.
            if (inv) T = 255 - T;
            T = std::min(255, std::max(0, T));
            thresh[j * nx + i] = T;
            if (method == 3) {
                // Per-tile lines print the tile's top-left corner y first, then x, zero-padded to
                // three digits, as in (048,048).
                add(log, "(%03d,%03d): mean = %4.8f\tsdev = %4.8f\tgbackground = %d\n", y0, x0, m, s, gbackground);
                add(log, "\t\tmode = %d\tmodecount = %d\tnumpixels = %d\n", mode, modecount, numpixels);
                add(log, "\t\tthreshold = %d (cutoff = %d)\tclimbindex = %d\n", T, cutoff, climbindex);
                // The label shows climbindex - 5 even when negative, while the value is read at
                // max(0, climbindex - 5).
                add(log, "\t\tpixeltotal[%d] = %d\tavgcount = %4.8f\tbincount = %d\n", climbindex - 5,
                    pixeltotal[std::max(0, climbindex - 5)], avgcount, bincount);
                add(log, "\t\tpixeltotal[%d] = %d\tpixeltotal[%d] = %d\n", T, pixeltotal[T], T - 1,
                    pixeltotal[std::max(0, T - 1)]);
            }
        }
    }
    // Horizontal pass: each inner tile gets the integer mean of itself and its two neighbours,
    // read from the unsmoothed copy; the first and last tile of a row keep their values, so with
    // two tiles across nothing changes.
    std::vector<int> s(thresh);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i + 2 < nx; ++i)
            s[j * nx + i + 1] = (thresh[j * nx + i] + thresh[j * nx + i + 1] + thresh[j * nx + i + 2]) / 3;
    thresh = s;
    // Vertical pass over the horizontally smoothed values by the same rule; thresh and s are equal
    // at its start, so no write is read back.
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j + 2 < ny; ++j)
            s[(j + 1) * nx + i] = (thresh[j * nx + i] + thresh[(j + 1) * nx + i] + thresh[(j + 2) * nx + i]) / 3;
    out.bits.resize(N);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.bits[y * W + x] = P(x, y) >= s[(y / t) * nx + x / t];
    return out;
}

// ---------------------------------------------------------------------------
// Fixtures

// Synthetic pages on noisy paper with a grey block in the lower right.
//  - text: dense dark strokes everywhere and a thin dark band; windows take
//    the drop-in-contrast and background adjustments;
//  - band: mostly blank paper, a block of dark text, and a tall dark band of
//    light text: inverted tiles, and (on larger pages) bimodal windows.
enum class PageKind { kText, kBand };

// The number of noise draws varies per pixel, so a page depends on its seed and on pixels being
// produced in makePage's row-by-row order.
int pagePixel(PageKind kind, int32_t x, int32_t y, int32_t w, int32_t h, std::mt19937& rng) {
    auto noise = [&rng](int spread) { return static_cast<int>(rng() % static_cast<uint32_t>(spread)); };
    int v;
    if (kind == PageKind::kText) {
        // Paper is 215 to 239 minus x / 9, darkening to the right; strokes follow a repeating
        // diagonal pattern, with the first six rows of every eighteen left free.
        v = 215 + noise(25) - x / 9;
        const bool stroke = (x / 3 + y / 4) % 7 == 0 && (y / 6) % 3 != 0;
        // Between h / 3 and h / 2 the colours swap: dark background with light strokes.
        if (y > h / 3 && y < h / 2) v = stroke ? 230 : 20 + noise(10);
        else if (stroke) v = 30 + noise(40);
    } else {
        v = 222 + noise(12) - x / 16;
        const bool stroke = (x / 2 + y / 3) % 6 == 0 && (y / 5) % 3 != 0;
        // Band page: rows h / 2 to 3h / 4 over the left two thirds are dark with light strokes,
        // and dark text appears only in the top-left quarter.
        if (y >= h / 2 && y < h * 3 / 4 && x < w * 2 / 3) v = stroke ? 235 : 15 + noise(10);
        else if (x < w / 2 && y < h / 4 && stroke) v = 25 + noise(30);
    }
    // A flat 128 overrides everything in the lower-right block, giving uniform windows such as the
    // last tile checked in LogOfASmallPage.
    if (x > w * 3 / 4 && y > h * 3 / 4) v = 128;
    // The clamp keeps wide pages, where x / 9 or x / 16 grows large, inside 0..255.
    return std::min(255, std::max(0, v));
}

QxImage makePage(PageKind kind, int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    QxImage img(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            img.qxGetData()[y * w + x] = static_cast<unsigned char>(pagePixel(kind, x, y, w, h, rng));
        }
    }
    return img;
}
QxImage makeTextPage(int32_t w, int32_t h, uint32_t seed) { return makePage(PageKind::kText, w, h, seed); }
QxImage makeBandPage(int32_t w, int32_t h, uint32_t seed) { return makePage(PageKind::kBand, w, h, seed); }

// Uniform random bytes with no structure for any rule to find.
QxImage makeNoise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    QxImage img(w, h, 8);
    for (int32_t i = 0; i < w * h; ++i) img.qxGetData()[i] = static_cast<unsigned char>(rng());
    return img;
}

// stdout is flushed before capture so earlier output stays out; level 2 makes the converter log,
// and level 3 is put back on both the normal and the exception path, where the capture is ended
// before rethrowing.
std::string runCapturingLog(const QxImage& img, int method, double k, bool globalStats, QxImage& out) {
    std::fflush(stdout);
    QxLogger::qxGetInstance()->qxSetLogLevel(2);
    ::testing::internal::CaptureStdout();
    try {
        out = QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(img, method, k, globalStats);
    } catch (...) {
        std::fflush(stdout);
        ::testing::internal::GetCapturedStdout();
        QxLogger::qxGetInstance()->qxSetLogLevel(3);
        throw;
    }
    std::fflush(stdout);
    QxLogger::qxGetInstance()->qxSetLogLevel(3);
    return ::testing::internal::GetCapturedStdout();
}

// Compares the log text exactly, then every bit of each row up to rowBytes × 8: bits past the
// width must be clear.
void expectMatchesReference(const QxImage& img, int method, double k, bool globalStats, const std::string& what) {
    SCOPED_TRACE(what + " method " + std::to_string(method) + (globalStats ? " global" : " local"));
    QxImage got;
    const std::string log = runCapturingLog(img, method, k, globalStats, got);
    const Reference ref = referenceNiblack(img, method, k, globalStats);
    EXPECT_EQ(log, ref.log);
    ASSERT_EQ(got.qxGetDepth(), 1);
    ASSERT_EQ(got.qxGetWidth(), img.qxGetWidth());
    ASSERT_EQ(got.qxGetHeight(), img.qxGetHeight());
    int32_t wrong = 0;
    for (int32_t y = 0; y < img.qxGetHeight(); ++y) {
        for (int32_t x = 0; x < got.qxGetRowBytes() * 8; ++x) {
            const bool expect = x < img.qxGetWidth() && ref.bits[y * img.qxGetWidth() + x] != 0;
            wrong += qxTestBit(got, x, y) != expect;
        }
    }
    EXPECT_EQ(wrong, 0);
}
}  // namespace

// Every rule, with and without page statistics, on pages whose tiles end
// exactly at the edge and pages with narrow last tiles.
TEST(Niblack, MatchesReferenceForEveryMethod) {
    struct Case {
        const char* what;
        QxImage image;
    };
    const std::vector<Case> cases = {
        {"text 120x90", makeTextPage(120, 90, 1)},    // t = 18: narrow last tiles both ways
        {"text 144x126", makeTextPage(144, 126, 2)},  // t = 18: whole tiles only
        {"band 144x126", makeBandPage(144, 126, 2)},  // inverted tiles
        {"band 203x157", makeBandPage(203, 157, 3)},  // bimodal windows
        {"noise 61x47", makeNoise(61, 47, 4)},
        {"strip 10x40", makeTextPage(10, 40, 5)},  // 2 tiles across: smoothing only copies
        {"pixel 1x1", qxTestGrey(1, 1, {77})},
        {"pair 2x1", qxTestGrey(2, 1, {0, 255})},
    };
    for (const Case& c : cases) {
        // Method 7 is none of the named rules, so both sides fall back to the fixed threshold of
        // 128; every case runs with k = -0.5, and one band page below tries Sauvola with a
        // positive k.
        for (int method : {int(QX_NIBLACK), int(QX_SAUVOLA), int(QX_WOLF_JOLION), int(QX_MODIFIED_NIBLACK), 7}) {
            for (bool global : {true, false}) expectMatchesReference(c.image, method, -0.5, global, c.what);
        }
    }
    expectMatchesReference(makeBandPage(120, 90, 6), QX_SAUVOLA, 0.3, true, "positive k");
}

// The whole log of a small page (method 3, page statistics on, two tiles
// inverted), line for line.
TEST(Niblack, LogOfASmallPage) {
    // 56 × 56 gives t = 16 and 4 × 4 tiles; the inverted total of 512 is two 256-pixel tiles, and
    // the normal total 2624 is the other 3136 - 512.
    const QxImage page = makeBandPage(56, 56, 9);
    QxImage out;
    const std::string log = runCapturingLog(page, QX_MODIFIED_NIBLACK, -0.5, true, out);
    EXPECT_EQ(log, referenceNiblack(page, QX_MODIFIED_NIBLACK, -0.5, true).log);
    // Lines worked out by hand: the head, and the last tile, a uniform 12 x 12
    // window of 128 (window from 44, cut at 56) that takes the background rule:
    // (121 + 128) / 2 - |121 - 128| / 2 = 121.
    EXPECT_EQ(log.rfind("Running modified Niblack's method with parameter k =\t-0.50.\n"
                        "Thresh window: 16 x 16. Stats window: 24 x 24.\n",
                        0),
              0u);
    // The head was checked as a prefix; these four lines may appear anywhere after it.
    EXPECT_NE(log.find("Image dimensions: width = 56\theight = 56\ttotal pixels = 3136\n"
                       "Normal sum = 533676.0\ttotal pixels = 2624\n"
                       "Inverted sum = 57559.0\ttotal pixels = 512\n"
                       "Number of pixels in image: 3136\n"),
              std::string::npos);
    // The uniform window puts 144 pixels in bin 128, and the 7-bin box gives 144 / 7 = 20 in bins
    // 125..131, so modecount is 20, the cutoff is int(0.3 × 20) + 1 = 7, and climbindex is 125,
    // the lowest bin reaching 7.
    const std::string lastTile =
        "ADJUSTING FOR PROBABLE BACKGROUND:\n"
        "(048,048): mean = 128.00000000\tsdev = 0.00000000\tgbackground = 121\n"
        "\t\tmode = 128\tmodecount = 20\tnumpixels = 144\n"
        "\t\tthreshold = 121 (cutoff = 7)\tclimbindex = 125\n"
        "\t\tpixeltotal[120] = 0\tavgcount = 0.00000000\tbincount = 0\n"
        "\t\tpixeltotal[121] = 0\tpixeltotal[120] = 0\n";
    // The last tile's lines must be the very end of the log.
    ASSERT_GE(log.size(), lastTile.size());
    EXPECT_EQ(log.substr(log.size() - lastTile.size()), lastTile);
}

// Silent at the default level: nothing is printed.
TEST(Niblack, QuietAtDefaultLevel) {
    // Output is captured without raising the logger level, so the converter must print nothing at
    // all.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    (void)QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(makeBandPage(56, 56, 9), 3, -0.5, true);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Flat pages of 0 and of 255 must come out with every bit set for all four named methods.
TEST(Niblack, UniformPagesComeOutWhite) {
    for (int v : {0, 255}) {
        QxImage page(50, 40, 8);
        for (int32_t i = 0; i < 50 * 40; ++i) page.qxGetData()[i] = static_cast<unsigned char>(v);
        for (int method : {int(QX_NIBLACK), int(QX_SAUVOLA), int(QX_WOLF_JOLION), int(QX_MODIFIED_NIBLACK)}) {
            const QxImage out = QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(page, method, -0.5, true);
            for (int32_t y = 0; y < 40; ++y)
                for (int32_t x = 0; x < 50; ++x) ASSERT_TRUE(qxTestBit(out, x, y)) << v << " method " << method;
        }
    }
}

// Both resolutions pass through to the binary image.
TEST(Niblack, KeepsResolutionsAndRefusesBadInput) {
    QxImage page = makeTextPage(30, 20, 3);
    page.qxSetXResolution(300.0f);
    page.qxSetYResolution(150.0f);
    const QxImage out = QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(page, QX_SAUVOLA, -0.5, false);
    EXPECT_EQ(out.qxGetXResolution(), 300.0f);
    EXPECT_EQ(out.qxGetYResolution(), 150.0f);

    // A colour input and zero-width or zero-height grey pages are all refused with code 7, though
    // the zero-sized images themselves construct without error.
    QxImage colour(4, 4, 24), zeroWide(0, 5, 8), zeroHigh(5, 0, 8);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(colour, 3, -0.5, true), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(zeroWide, 3, -0.5, true), 7);
    EXPECT_QX_CODE(QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(zeroHigh, 0, -0.5, false), 7);
}
