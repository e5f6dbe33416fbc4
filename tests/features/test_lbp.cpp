/*
 * Tests the 3 x 3 LBP extractor on 8-bit images. It checks the bit order of the eight neighbours
 * and agreement with a per-pixel reference on random images of many widths. It also checks
 * all-zero histograms for images under 3 x 3, that histograms are appended across calls, that the
 * written text replaces old files, and that bad images are refused. A last test covers
 * interpolated sampling. The helpers turn raw bytes into a QxImage and count codes with
 * referenceCode. That function walks the neighbours clockwise from the upper left and sets bit k
 * when neighbour k is at least the centre.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "features/qxlbpextractor.h"

namespace {
QxImage greyImage(int w, int h, const std::vector<unsigned char>& bytes) {
    QxImage img(w, h, 8);
    // Copies the bytes as one block from the start of the pixel data, with no per-row step.
    std::memcpy(img.qxGetData(), bytes.data(), bytes.size());
    return img;
}

std::vector<int32_t> histogramOf(int w, int h, const std::vector<unsigned char>& bytes) {
    // A new extractor on each call, so no earlier histogram is appended to the result.
    QxLBPExtractor lbp;
    return lbp.qxComputeHistogram(greyImage(w, h, bytes));
}

// The code of the single centre of a 3 x 3 image, straight from the bit table.
int referenceCode(const std::vector<int32_t>& p, int columns, int y, int x) {
    // Offsets (dy, dx) in bit order: bit 0 upper left, then clockwise through up, upper right,
    // right, lower right, down, lower left and left.
    static const int kOffsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    const int c = p[y * columns + x];
    int code = 0;
    for (int k = 0; k < 8; ++k) {
        // Ties set the bit, so a flat patch codes 255.
        if (p[(y + kOffsets[k][0]) * columns + x + kOffsets[k][1]] >= c) code |= 1 << k;
    }
    return code;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(QxLBPExtractor, BitOrderOfTheEightNeighbours) {
    struct Case {
        std::vector<unsigned char> pixels;  // 3 x 3, centre 10 unless equal
        int code;
    };
    // Each case raises one neighbour to at least the centre 10 and leaves the rest at 0; for
    // example, 11 at index 5 (right of the centre) is bit 3, which gives code 8.
    const Case cases[] = {
        {{5, 5, 5, 5, 5, 5, 5, 5, 5}, 255},
        {{10, 0, 0, 0, 10, 0, 0, 0, 0}, 1},
        {{0, 11, 0, 0, 10, 0, 0, 0, 0}, 2},
        {{0, 0, 12, 0, 10, 0, 0, 0, 0}, 4},
        {{0, 0, 0, 0, 10, 11, 0, 0, 0}, 8},
        {{0, 0, 0, 0, 10, 0, 0, 0, 99}, 16},
        {{0, 0, 0, 0, 10, 0, 0, 10, 0}, 32},
        {{0, 0, 0, 0, 10, 0, 255, 0, 0}, 64},
        {{0, 0, 0, 200, 10, 0, 0, 0, 0}, 128},
        {{0, 0, 0, 9, 10, 0, 0, 0, 0}, 0},  // strictly smaller never sets a bit
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> h = histogramOf(3, 3, c.pixels);
        // One bin for each 8-bit code.
        ASSERT_EQ(h.size(), 256u);
        EXPECT_EQ(h[c.code], 1) << "expected code " << c.code;
        // A 3 x 3 image has exactly one interior pixel, so the histogram sums to 1.
        EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0), 1);
    }
}

TEST(QxLBPExtractor, MatchesReferenceOnRandomImagesAndStrides) {
    // A fixed seed makes any failure reproducible.
    std::mt19937 rng(7);
    // Inner widths below, at and around the 32-code blocks of the code loop.
    for (const auto& size : {std::pair<int, int>{100, 100}, {37, 5}, {3, 64}, {257, 19}, {33, 4}, {34, 4}, {256, 6}}) {
        const int w = size.first, h = size.second;
        std::vector<unsigned char> bytes(static_cast<size_t>(w) * h);
        // Few levels, so equal neighbours (the >= case) are common.
        for (auto& b : bytes) b = static_cast<unsigned char>(rng() % 4 * 60);
        // Both the reference and the core routine read int32_t pixels.
        std::vector<int32_t> wide(bytes.begin(), bytes.end());
        std::vector<int32_t> expected(256, 0);
        // Only interior pixels have all eight neighbours, so the border rows and columns are
        // skipped.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) ++expected[referenceCode(wide, w, y, x)];

        EXPECT_EQ(histogramOf(w, h, bytes), expected);
        std::vector<int32_t> core(256);
        // The final argument 0 selects the non-interpolated mode, which is what qxComputeHistogram
        // is expected to match here.
        QxLBPExtractor::qxLBPHistogram(wide.data(), h, w, core.data(), 0);
        EXPECT_EQ(core, expected);
        // For example, 100 x 100 gives 98 * 98 = 9604 codes.
        EXPECT_EQ(std::accumulate(core.begin(), core.end(), 0), (w - 2) * (h - 2));
    }
}

TEST(QxLBPExtractor, TooSmallImagesGiveZerosAndStillWrite256Items) {
    // A side under 3 leaves no interior pixel.
    for (const auto& size : {std::pair<int, int>{2, 10}, {10, 2}, {1, 1}}) {
        const std::vector<int32_t> h =
            histogramOf(size.first, size.second, std::vector<unsigned char>(size.first * size.second, 3));
        EXPECT_EQ(h, std::vector<int32_t>(256, 0));
    }
    QxLBPExtractor lbp;
    lbp.qxComputeHistogram(QxImage(2, 2, 8));
    const std::string path = testing::TempDir() + "lbp_zero.txt";
    ASSERT_TRUE(lbp.qxWriteHistogram(path));
    std::string expected;
    // 256 zeros, each followed by a comma and with no newline, make 512 characters.
    for (int i = 0; i < 256; ++i) expected += "0,";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(expected.size(), 512u);
}

TEST(QxLBPExtractor, SecondCallAppendsAndFileReplacesOldContent) {
    QxLBPExtractor lbp;
    // The test expects all four interior pixels of this 4 x 4 image to code 255.
    const std::vector<int32_t> first = lbp.qxComputeHistogram(QxImage(4, 4, 8));
    EXPECT_EQ(first.size(), 256u);
    EXPECT_EQ(first[255], 4);
    // The same extractor appends the next 256 bins rather than replacing them, so the result grows
    // to 512.
    EXPECT_EQ(lbp.qxComputeHistogram(QxImage(3, 3, 8)).size(), 512u);

    const std::string path = testing::TempDir() + "lbp_twice.txt";
    { std::ofstream(path) << std::string(5000, 'x'); }
    ASSERT_TRUE(lbp.qxWriteHistogram(path));
    const std::string text = readFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 512);
    EXPECT_EQ(text.find('x'), std::string::npos);
    // Bins 0 to 254 are each "0,", so bin 255 of the first histogram starts at character 510.
    EXPECT_EQ(text.substr(255 * 2, 2), "4,");
    EXPECT_EQ(text.back(), ',');
}

TEST(QxLBPExtractor, RejectsBadInputAndUnwritableFile) {
    QxLBPExtractor lbp;
    try {
        // An empty image is refused with code 5.
        lbp.qxComputeHistogram(QxImage());
        FAIL();
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 5);
    }
    try {
        // 24 bits per pixel is refused with code 7.
        lbp.qxComputeHistogram(QxImage(4, 4, 24));
        FAIL();
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 7);
    }
    // A missing directory makes the write return false instead of throwing.
    EXPECT_FALSE(lbp.qxWriteHistogram(testing::TempDir() + "no/such/dir/h.txt"));
}

// A write that fails part-way (here a file-size limit standing in for a
// full disk) must leave the file it was to replace whole.
TEST(QxLBPExtractor, FailedWriteLeavesTheOldFileWhole) {
    const std::string dir = testing::TempDir() + "lbp_partial/";
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "h.txt";
    const std::string old = "old histogram";
    { std::ofstream(path) << old; }
    // At ten characters per bin, the text is well past the 1000-byte limit set below.
    std::vector<int32_t> counts(256, 123456789);  // 2560 bytes of text

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ turns an oversize write into an EFBIG error instead of killing the process.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Cleared so that the errno read afterwards comes from this write.
    errno = 0;
    const bool written = QxLBPExtractor::qxWriteHistogramFile(path, counts);
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    // Together with the one-entry check below, this requires that no partial or temporary file is
    // left beside the old one.
    EXPECT_EQ(readFile(path), old);
    int entries = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Counts every name except . and ..; only h.txt should remain.
            entries += name != "." && name != "..";
        }
        ::closedir(d);
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";

    ASSERT_TRUE(QxLBPExtractor::qxWriteHistogramFile(path, counts));
    // With the limit lifted, the file must hold exactly the text that qxHistogramText renders.
    EXPECT_EQ(readFile(path), QxLBPExtractor::qxHistogramText(counts));
}

TEST(QxLBPExtractor, SamplingTableAndInterpolatedMode) {
    // Fills the shared table that qxLBPInterpolate reads.
    QxLBPExtractor::qxLBPInitSamplingTable();
    // Entry 1 samples halfway-ish toward the lower right: weights 0.7071.
    const int32_t grid[] = {0, 0, 0, 100};  // 2 x 2
    EXPECT_NEAR(QxLBPExtractor::qxLBPInterpolate(grid, 1, 2), 100 * 0.70710678 * 0.70710678, 1e-6);
    // Entry 5 expects weights of 1 - 0.7071 = 0.2929 on both axes, which is about 8.58 of the
    // corner's 100.
    EXPECT_NEAR(QxLBPExtractor::qxLBPInterpolate(grid, 5, 2), 100 * 0.29289322 * 0.29289322, 1e-6);

    // A constant image codes 255 in both modes; a diagonal neighbour that is
    // only partly sampled can flip the bit in interpolated mode.
    const int32_t flat[9] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
    int32_t result[256];
    // Mode 1 is the interpolated mode.
    QxLBPExtractor::qxLBPHistogram(flat, 3, 3, result, 1);
    EXPECT_EQ(result[255], 1);
    const int32_t corner[9] = {200, 0, 0, 0, 10, 0, 0, 0, 0};
    // In mode 0, the 200 at the upper left sets only bit 0, which gives code 1.
    QxLBPExtractor::qxLBPHistogram(corner, 3, 3, result, 0);
    EXPECT_EQ(result[1], 1);
    QxLBPExtractor::qxLBPHistogram(corner, 3, 3, result, 1);
    // upper-left sample: 200*.0858 + 10*.5 = 22.2 -> >= 10 sets bit 0
    EXPECT_EQ(result[1], 1);
}
