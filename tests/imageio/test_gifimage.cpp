// The GIF handler: golden table over the peer suites against giflib,
// round trips through giflib's encoder, hostile hand-made files, the
// byte-exact writer, probes and the page rule.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "imageio/qxgifimage.h"
#include "imageio/qximagefactory.h"
#include "qxgifreference.h"
#include "tests/qxtestsupport.h"

namespace {

const QxGIFImage& gif() { return *QxGIFImage::qxGetInstance(); }

int32_t sizeOf(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

Bytes pixelsOf(const QxImage& image) {
    const unsigned char* data = image.qxGetData();
    return Bytes(data, data + static_cast<size_t>(image.qxGetRowBytes()) * image.qxGetHeight());
}

// Loads from memory with the decoder's diagnostics kept off the test log.
QxImage load(const Bytes& bytes) {
    testing::internal::CaptureStderr();
    try {
        QxImage image = gif().qxLoadImage(bytes.data(), sizeOf(bytes));
        testing::internal::GetCapturedStderr();
        return image;
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
}

// Our decoding must be giflib's, composited by the reader's rules.
void expectMatchesGiflib(const Bytes& bytes, const std::string& what) {
    int width = 0;
    int height = 0;
    Bytes reference;
    ASSERT_TRUE(qxTestGiflibCanvas(bytes, &width, &height, &reference)) << what;
    const QxImage image = load(bytes);
    ASSERT_EQ(image.qxGetWidth(), width) << what;
    ASSERT_EQ(image.qxGetHeight(), height) << what;
    EXPECT_EQ(image.qxGetDepth(), 24);
    EXPECT_TRUE(pixelsOf(image) == reference) << what;
}

QxTestPalette randomPalette(std::mt19937& rng, int entries) {
    QxTestPalette palette(static_cast<size_t>(entries) * 3);
    for (unsigned char& c : palette) c = static_cast<unsigned char>(rng());
    return palette;
}

// A document-like frame: runs of paper with strokes of the other colours.
std::vector<unsigned char> randomIndices(std::mt19937& rng, int count, int colours) {
    std::vector<unsigned char> indices(static_cast<size_t>(count));
    for (int i = 0; i < count;) {
        const int run = 1 + static_cast<int>(rng() % 40);
        const auto colour = static_cast<unsigned char>(rng() % 4 == 0 ? rng() % colours : 0);
        for (int k = 0; k < run && i < count; ++k) indices[i++] = colour;
    }
    return indices;
}

// ---------------------------------------------------------------------------
// Peer suites

enum class Outcome { kReference, kFails, kDecodes };

struct GoldenCase {
    const char* file;
    Outcome outcome;
    const char* why;
};

const GoldenCase kGolden[] = {
    {"peterdn/animated_loop.gif", Outcome::kReference, "four frames"},
    {"peterdn/animated_loop_interlaced.gif", Outcome::kReference, "interlaced frames"},
    {"peterdn/animated_loop_variable_delay.gif", Outcome::kReference, "delays are ignored"},
    {"peterdn/animated_noloop.gif", Outcome::kReference, "no loop extension"},
    {"peterdn/animated_transparent_firstframerestoreprev_loop.gif", Outcome::kReference, "disposal ignored"},
    {"peterdn/animated_transparent_frame_norestore_loop.gif", Outcome::kReference, "transparency ignored"},
    {"peterdn/animated_transparent_frame_restorebackground_loop.gif", Outcome::kReference, "disposal ignored"},
    {"peterdn/animated_transparent_frame_restoreprev_loop.gif", Outcome::kReference, "disposal ignored"},
    {"peterdn/animated_transparent_loop.gif", Outcome::kReference, "transparency ignored"},
    {"peterdn/animated_transparent_loop_frames_out_of_bounds.gif", Outcome::kReference, "frames off screen skipped"},
    {"peterdn/animated_transparent_restoreprev_loop.gif", Outcome::kReference, "disposal ignored"},
    {"peterdn/static_nontransparent.gif", Outcome::kReference, "one opaque frame"},
    {"peterdn/static_transparent.gif", Outcome::kReference, "transparency ignored"},
    {"artificial/background-color.gif", Outcome::kReference, "background index unused"},
    {"artificial/frame-out-of-bounds.gif", Outcome::kReference, "frame off screen skipped"},
    {"artificial/metadata-empty.gif", Outcome::kReference, "empty extensions"},
    {"artificial/metadata-full.gif", Outcome::kReference, "extensions skipped"},
    {"artificial/multiple-graphic-controls.gif", Outcome::kReference, "repeated controls"},
    {"artificial/multiple-loop-counts.gif", Outcome::kReference, "repeated application blocks"},
    {"artificial/pixel-data-too-much-bad-lzw.gif", Outcome::kReference, "end of frame reached before the bad code"},
    {"artificial/small-frame-interlaced.gif", Outcome::kReference, "interlaced frame on a larger screen"},
    {"artificial/transparent-index.gif", Outcome::kReference, "transparency ignored"},
    {"artificial/pixel-data-too-much-good-lzw.gif", Outcome::kReference, "surplus data after the full frame"},
    {"artificial/zero-width-frame.gif", Outcome::kFails, "zero-sized frame"},
    {"artificial/empty-palette.gif", Outcome::kDecodes, "giflib refuses the empty global table"},
    {"artificial/no-frames.gif", Outcome::kDecodes, "a white screen"},
    {"artificial/pixel-data-none.gif", Outcome::kDecodes, "end code first: frame stays as recovered"},
    {"artificial/pixel-data-not-enough.gif", Outcome::kDecodes, "frame short of pixels"},
};

TEST(GifGolden, PeerSuitesDecodeAsGiflibOrEndCleanly) {
    QX_SKIP_WITHOUT_TESTDATA(dir, "gif");
    for (const GoldenCase& c : kGolden) {
        const std::string path = dir + "/" + c.file;
        const Bytes bytes = qxTestReadFile(path);
        ASSERT_FALSE(bytes.empty()) << path;
        switch (c.outcome) {
            case Outcome::kReference:
                expectMatchesGiflib(bytes, std::string(c.file) + ": " + c.why);
                break;
            case Outcome::kFails:
                EXPECT_QX_CODE(load(bytes), 8);
                break;
            case Outcome::kDecodes: {
                const QxImage image = load(bytes);
                EXPECT_EQ(image.qxGetWidth(), bytes[6] | (bytes[7] << 8)) << c.file;
                EXPECT_EQ(image.qxGetHeight(), bytes[8] | (bytes[9] << 8)) << c.file;
                break;
            }
        }
        // The file path gives what memory gives.
        testing::internal::CaptureStderr();
        const int32_t fromFile = qxTestCodeOf([&] { gif().qxLoadImage(path.c_str()); });
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fromFile, c.outcome == Outcome::kFails ? 8 : -1) << c.file;
    }
}

TEST(GifGolden, FileWithoutFramesIsAWhiteScreen) {
    QX_SKIP_WITHOUT_TESTDATA(dir, "gif");
    const QxImage blank = load(qxTestReadFile(dir + "/artificial/no-frames.gif"));
    EXPECT_EQ(pixelsOf(blank), Bytes(3, 255));
}

// ---------------------------------------------------------------------------
// Round trips through giflib's encoder

TEST(GifDecode, GiflibEncodedFramesOfEveryCodeSize) {
    std::mt19937 rng(11);
    // Sizes whose last data byte holds several codes, odd widths, one row,
    // one column; every palette size from 2 to 256 entries.
    struct Size {
        int width;
        int height;
    };
    for (const int colours : {2, 4, 8, 16, 32, 64, 128, 256}) {
        for (const Size s : {Size{1, 1}, Size{7, 3}, Size{1, 37}, Size{53, 1}, Size{97, 61}}) {
            for (const bool interlaced : {false, true}) {
                const std::string what = std::to_string(colours) + " colours " + std::to_string(s.width) + "x" +
                                         std::to_string(s.height) + (interlaced ? " interlaced" : "");
                const Bytes bytes = qxTestGiflibEncode(randomIndices(rng, s.width * s.height, colours), s.width,
                                                       s.height, randomPalette(rng, colours), interlaced);
                expectMatchesGiflib(bytes, what);
            }
        }
    }
}

TEST(GifDecode, TruncationAtEveryByteEndsCleanly) {
    std::mt19937 rng(5);
    const int width = 40;
    const int height = 30;
    // Noise, so that the data take most of the file and a cut in the
    // middle falls well after the first rows.
    std::vector<unsigned char> noise(static_cast<size_t>(width) * height);
    for (unsigned char& index : noise) index = static_cast<unsigned char>(rng() % 16);
    const Bytes whole = qxTestGiflibEncode(noise, width, height, randomPalette(rng, 16), false);
    const QxImage full = load(whole);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // Header and table cut: refused. Data cut: the screen comes back, or
    // the recovery gives up cleanly; rows the data before the cut surely
    // covered (codes of at most 12 bits, one pixel or more each) are intact.
    const size_t dataStart = 13 + 48 + 10 + 2;
    int recovered = 0;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        try {
            const QxImage image = load(part);
            ASSERT_EQ(image.qxGetWidth(), width) << cut;
            ASSERT_EQ(image.qxGetHeight(), height) << cut;
            const size_t dataBytes = cut > dataStart + cut / 255 ? cut - dataStart - cut / 255 : 0;
            const size_t sureRows = std::min<size_t>(dataBytes * 2 / 3 / width, height);
            EXPECT_EQ(0, std::memcmp(image.qxGetData(), full.qxGetData(), sureRows * rowBytes)) << cut;
            recovered += cut > dataStart && cut + 2 < whole.size() ? 1 : 0;
        } catch (const QxException& e) {
            EXPECT_EQ(e.qxGetCode(), 8) << cut;
        }
    }
    EXPECT_GT(recovered, 0);
}

// ---------------------------------------------------------------------------
// Hand-made hostile files

const QxTestPalette kFour = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

std::vector<int> literalCodes(int count, int colours, int clear, bool end) {
    std::vector<int> codes = {clear};
    for (int i = 0; i < count; ++i) codes.push_back(i % colours);
    if (end) codes.push_back(clear + 1);
    return codes;
}

TEST(GifDecode, FullTableWithoutClearCodeKeepsDecoding) {
    // 5000 literal codes after one clear: the table fills at 4096 entries
    // and the decoder must stay at 12 bits without adding more.
    const int width = 100;
    const int height = 50;
    const Bytes data = qxTestPackCodes(literalCodes(width * height, 4, 4, true), 2);
    const Bytes file = QxTestGifBuilder(width, height, kFour).frame(0, 0, width, height, 2, data).finish();
    expectMatchesGiflib(file, "table full without clear");
    const QxImage image = load(file);
    const unsigned char* last = image.qxGetData() + (width * height - 1) * 3;
    EXPECT_EQ(Bytes(last, last + 3), Bytes({0, 0, 255}));  // pixel 4999 is index 3
}

TEST(GifDecode, LastCodesSharingTheFinalByteAreDecoded) {
    // Code size 2: the clear code and pixels 0..4 at 3 bits end in one byte
    // with no end code; the last codes must not be lost with it.
    const Bytes data = qxTestPackCodes({4, 1, 2, 3, 1, 2}, 2);
    ASSERT_EQ(data.size(), 3u);
    const QxImage image = load(QxTestGifBuilder(5, 1, kFour).frame(0, 0, 5, 1, 2, data).finish());
    EXPECT_EQ(pixelsOf(image), Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 255, 0}));
}

TEST(GifDecode, HostileFramesEndInCode8) {
    struct Case {
        const char* fault;
        Bytes file;
    };
    const Bytes valid = qxTestPackCodes(literalCodes(4, 4, 4, true), 2);
    Bytes longBlock = QxTestGifBuilder(2, 2, kFour).finish(false);
    longBlock.insert(longBlock.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 200, 0x84});  // 200 claimed, 1 there
    const Case cases[] = {
        {"code beyond the next free code", QxTestGifBuilder(2, 2, kFour).frame(0, 0, 2, 2, 2,
                                                                                qxTestPackCodes({4, 0, 7, 5}, 2)).finish()},
        {"colour index beyond the table", QxTestGifBuilder(2, 2, QxTestPalette(kFour.begin(), kFour.begin() + 6))
                                               .frame(0, 0, 2, 2, 2, qxTestPackCodes({4, 3, 5}, 2)).finish()},
        {"zero height frame", QxTestGifBuilder(2, 2, kFour).frame(0, 0, 2, 0, 2, valid).finish()},
        {"zero width frame", QxTestGifBuilder(2, 2, kFour).frame(0, 0, 0, 2, 2, valid).finish()},
        {"lower-case signature", [] {
             Bytes b = QxTestGifBuilder(2, 2, kFour).frame(0, 0, 2, 2, 2, qxTestPackCodes({4, 0, 0, 0, 0, 5}, 2))
                           .finish();
             b[0] = 'g';
             return b;
         }()},
        {"20000 x 20000 screen in a few bytes",
         QxTestGifBuilder(20000, 20000, {}).frame(0, 0, 1, 1, 2, qxTestPackCodes({4, 0, 5}, 2)).finish()},
    };
    for (const Case& c : cases) {
        std::string message;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qxTestCodeOf([&] { gif().qxLoadImage(c.file.data(), sizeOf(c.file)); }, &message), 8) << c.fault;
        testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("<QxGIFImage::qxLoadImage()> Error in image_read_gif."), std::string::npos);
    }
    // A sub-block claiming more bytes than the file holds decodes what is
    // there and stops at the end of the file.
    const QxImage cut = load(longBlock);
    EXPECT_EQ(cut.qxGetWidth(), 2);
}

TEST(GifDecode, SurplusPixelDataEndsTheFrame) {
    // The last string runs past the frame: the pixels that fit are drawn,
    // the rest and the codes after it are ignored.
    struct Case {
        const char* what;
        int width;
        std::vector<int> codes;
        Bytes pixels;
    };
    const Case cases[] = {
        {"table string", 3, {4, 1, 2, 6, 0, 0, 5}, {255, 0, 0, 0, 255, 0, 255, 0, 0}},
        {"string of the code being defined", 2, {4, 1, 6, 3, 5}, {255, 0, 0, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        const Bytes file =
            QxTestGifBuilder(c.width, 1, kFour).frame(0, 0, c.width, 1, 2, qxTestPackCodes(c.codes, 2)).finish();
        expectMatchesGiflib(file, c.what);
        EXPECT_EQ(pixelsOf(load(file)), c.pixels) << c.what;
    }
}

TEST(GifDecode, ExtensionsOfEveryLabelAreSkippedBySubBlocks) {
    // Data bytes that read as a trailer, a descriptor or an extension
    // introducer must not end the file or start a block.
    const Bytes traps = {5, 0x3B, 0x2C, 0x21, 0x3B, 0x00, 2, 0x3B, 0x3B, 0};
    Bytes plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 1, 0, 8, 8, 1, 0};
    plainText.insert(plainText.end(), traps.begin(), traps.end());
    Bytes unknown = {0x21, 0x42};
    unknown.insert(unknown.end(), traps.begin(), traps.end());
    Bytes oddControl = {0x21, 0xF9, 5, 0x3B, 0x3B, 0x3B, 0x3B, 0x3B, 0};  // wrong block size
    const Bytes codes = qxTestPackCodes({4, 1, 2, 3, 1, 5}, 2);
    for (const Bytes& extension : {plainText, unknown, oddControl}) {
        const Bytes file = QxTestGifBuilder(2, 2, kFour).raw(extension).frame(0, 0, 2, 2, 2, codes).finish();
        const std::string what = "label " + std::to_string(extension[1]);
        expectMatchesGiflib(file, what);
        EXPECT_EQ(pixelsOf(load(file)), Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0})) << what;
    }
}

// Frames whose data break off after a short run, followed by many more
// runs, each behind a clear code the recovery finds (minimum code size 11:
// every clear code is written at 12 bits). Run k paints colour k.
Bytes brokenFrameFile(int screenWidth, int screenHeight, int frameHeight, int runs, int runPixels) {
    QxTestPalette palette;
    for (int k = 0; k < 16; ++k) {
        palette.insert(palette.end(), {static_cast<unsigned char>(16 * k), static_cast<unsigned char>(255 - 16 * k),
                                       static_cast<unsigned char>(100 + k)});
    }
    Bytes data;
    for (int k = 0; k < runs; ++k) {
        std::vector<int> codes(static_cast<size_t>(runPixels) + 2, k % 16);
        codes.front() = 2048;
        codes.back() = 2049;
        const Bytes run = qxTestPackCodes(codes, 11);
        data.insert(data.end(), run.begin(), run.end());
    }
    return QxTestGifBuilder(screenWidth, screenHeight, palette)
        .frame(0, 0, screenWidth, frameHeight, 11, data)
        .finish();
}

TEST(GifDecode, RecoveryResumesAfterEachPassAndStaysLinear) {
    // Each recovery pass must go on where the last one stopped: searching
    // again from the first byte decoded run 0 over and over (and then
    // realigned a whole row per shift), which took minutes at width 65535.
    struct Case {
        int width, height, runs;
    };
    for (const Case c : {Case{4096, 3, 13}, Case{16384, 3, 13}, Case{65535, 3, 13}, Case{4096, 4096, 2}}) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Bytes file = brokenFrameFile(c.width, c.height, c.height, c.runs, 200);
        const QxImage image = load(file);
        ASSERT_EQ(image.qxGetWidth(), c.width) << what;
        ASSERT_EQ(image.qxGetHeight(), c.height) << what;
        // The realignment lays each counted pass's run at the start of the
        // row it continues: a later run is there, not run 0 decoded again.
        const unsigned char* first = image.qxGetData();
        EXPECT_GT(first[0], 0) << what;
        EXPECT_EQ(first[1], 255 - first[0]) << what;
    }
}

TEST(GifDecode, FrameOffScreenIsSkippedWholeAndLaterFramesLoad) {
    // The skipped frame's data hold 0x2C and 0x21 bytes; none may be taken
    // for a block introducer.
    const Bytes trap = {0x2C, 0x21, 0xF9, 0x2C, 0x2C, 0x00, 0x00};
    const Bytes second = qxTestPackCodes({4, 1, 1, 1, 1, 5}, 2);
    const Bytes file = QxTestGifBuilder(2, 2, kFour)
                           .frame(1, 0, 2, 2, 2, trap)  // one column too wide
                           .frame(0, 0, 2, 2, 2, second)
                           .finish();
    const QxImage image = load(file);
    EXPECT_EQ(pixelsOf(image), Bytes({255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}));
}

TEST(GifDecode, FramePlacementGreyRampAndWideCodeSize) {
    // A 2 x 1 frame at (1, 2) on a 4 x 3 screen; the rest stays white.
    const Bytes placed = QxTestGifBuilder(4, 3, kFour).frame(1, 2, 2, 1, 2, qxTestPackCodes({4, 2, 3, 5}, 2)).finish();
    Bytes expected(4 * 3 * 3, 255);
    const Bytes inked = {0, 255, 0, 0, 0, 255};
    std::copy(inked.begin(), inked.end(), expected.begin() + (2 * 4 + 1) * 3);
    EXPECT_EQ(pixelsOf(load(placed)), expected);

    // Neither table: a grey ramp as large as the frame's table field says
    // (bits 0-2 = 1: four entries 0, 63, 127, 191).
    Bytes grey = QxTestGifBuilder(4, 1, {}).frame(0, 0, 4, 1, 2, qxTestPackCodes({4, 0, 1, 2, 3, 5}, 2)).finish();
    grey[13 + 9] = 0x01;
    EXPECT_EQ(pixelsOf(load(grey)), Bytes({0, 0, 0, 63, 63, 63, 127, 127, 127, 191, 191, 191}));

    // A code size byte of 12 decodes as 8 would (9-bit codes).
    const std::vector<unsigned char> indices = {9, 200, 3, 77};
    QxTestPalette palette(256 * 3);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<unsigned char>(i * 7);
    Bytes wide = qxTestGiflibEncode(indices, 4, 1, palette, false);
    const QxImage normal = load(wide);
    const size_t codeSizeAt = 13 + 768 + 10;
    ASSERT_EQ(wide[codeSizeAt], 8);
    wide[codeSizeAt] = 12;
    EXPECT_EQ(pixelsOf(load(wide)), pixelsOf(normal));
}

// ---------------------------------------------------------------------------
// Writer

QxImage colourImage(int width, int height, const std::vector<std::array<int, 3>>& colours) {
    QxImage image(width, height, 24);
    for (int i = 0; i < width * height; ++i) {
        const auto& c = colours[static_cast<size_t>(i) % colours.size()];
        for (int k = 0; k < 3; ++k) image.qxGetData()[3 * i + k] = static_cast<unsigned char>(c[k]);
    }
    return image;
}

Bytes saveToBytes(const QxImage& image) {
    const std::string path = qxTestScratchDir() + "out.gif";
    gif().qxSaveImage(path.c_str(), image);
    return qxTestReadFile(path);
}

TEST(GifWrite, TwoPixelFileIsByteExact) {
    const QxImage image = colourImage(2, 1, {{10, 20, 30}, {10, 20, 31}});
    Bytes table(768, 0);
    const Bytes used = {0x0A, 0x14, 0x1E, 0x0A, 0x14, 0x1F};
    std::copy(used.begin(), used.end(), table.begin());
    Bytes expected = {'G', 'I', 'F', '8', '7', 'a', 0x02, 0x00, 0x01, 0x00, 0xF7, 0x00, 0x00};
    expected.insert(expected.end(), table.begin(), table.end());
    expected.insert(expected.end(), {0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x87});
    expected.insert(expected.end(), table.begin(), table.end());
    expected.insert(expected.end(), {0x08, 0x05, 0x00, 0x01, 0x04, 0x08, 0x08, 0x00, 0x3B});
    EXPECT_EQ(saveToBytes(image), expected);
}

// The codes of a written file's data, read back at 9 bits.
std::vector<int> writtenCodes(const Bytes& file) {
    Bytes data;
    for (size_t at = 1560; file[at] != 0; at += file[at] + 1) {
        data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 1 + file[at]));
    }
    std::vector<int> codes;
    for (size_t bit = 0; bit + 9 <= data.size() * 8; bit += 9) {
        int code = 0;
        for (int k = 0; k < 9; ++k) code |= ((data[(bit + k) / 8] >> ((bit + k) % 8)) & 1) << k;
        codes.push_back(code);
    }
    return codes;
}

TEST(GifWrite, ClearCodeBeforeEvery254Pixels) {
    for (const int pixels : {254, 255, 600}) {
        std::vector<std::array<int, 3>> colours;
        for (int c = 0; c < 7; ++c) colours.push_back({c * 30, 5, 9});
        const std::vector<int> codes = writtenCodes(saveToBytes(colourImage(pixels, 1, colours)));
        std::vector<int> expected;
        for (int i = 0; i < pixels; ++i) {
            if (i % 254 == 0) expected.push_back(256);
            expected.push_back(i % 7);
        }
        expected.push_back(257);
        ASSERT_GE(codes.size(), expected.size());
        EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected)
            << pixels;
    }
}

TEST(GifWrite, RoundTripsThroughGiflibAndOurReader) {
    std::mt19937 rng(3);
    QxImage image(37, 19, 24);
    const QxTestPalette palette = randomPalette(rng, 200);
    for (int i = 0; i < 37 * 19; ++i) std::memcpy(image.qxGetData() + 3 * i, &palette[3 * (rng() % 200)], 3);
    const Bytes file = saveToBytes(image);
    expectMatchesGiflib(file, "written by us");
    const QxImage back = load(file);
    EXPECT_EQ(pixelsOf(back), pixelsOf(image));
    EXPECT_EQ(back.qxGetFormat(), QX_COLOR);
    EXPECT_EQ(back.qxGetXResolution(), 200.0f);
    EXPECT_EQ(back.qxGetYResolution(), 200.0f);
    EXPECT_TRUE(back.qxIsResolutionInInches());
}

TEST(GifWrite, ReducesColoursAndLeavesTheCallersImageAlone) {
    // 1-bit: only black and white in the table.
    QxImage bits(9, 2, 1);
    bits.qxGetData()[0] = 0x0F;
    const Bytes bitsFile = saveToBytes(bits);
    EXPECT_EQ(Bytes(bitsFile.begin() + 13, bitsFile.begin() + 22), Bytes({0, 0, 0, 255, 255, 255, 0, 0, 0}));

    // Grey: the caller's 8-bit image stays as it was.
    QxImage grey = qxTestGrey(3, 1, {0, 128, 255});
    const Bytes before = pixelsOf(grey);
    EXPECT_EQ(pixelsOf(load(saveToBytes(grey))), Bytes({0, 0, 0, 128, 128, 128, 255, 255, 255}));
    EXPECT_EQ(grey.qxGetDepth(), 8);
    EXPECT_EQ(pixelsOf(grey), before);

    // 1000 colours: written as the colour reduction gives them.
    QxImage many(1000, 1, 24);
    for (int i = 0; i < 1000; ++i) {
        unsigned char* p = many.qxGetData() + 3 * i;
        p[0] = static_cast<unsigned char>(i % 256);
        p[1] = static_cast<unsigned char>(i / 4);
        p[2] = static_cast<unsigned char>(i * 7);
    }
    const Bytes manyBefore = pixelsOf(many);
    const QxImage reduced = QxBitsPerPixelConverter::qxReduceColors(many, nullptr);
    EXPECT_EQ(pixelsOf(load(saveToBytes(many))), pixelsOf(reduced));
    EXPECT_EQ(pixelsOf(many), manyBefore);
}

TEST(GifWrite, FailuresThrowCode4And7) {
    const QxImage image = colourImage(2, 2, {{1, 2, 3}});
    const std::string bad = qxTestScratchDir() + "no/such/dir/out.gif";
    EXPECT_QX_CODE(gif().qxSaveImage(bad.c_str(), image), 4);
    EXPECT_QX_CODE(gif().qxSaveImage(nullptr, image), 4);
    EXPECT_QX_CODE(QxGIFImage::QxGlobalGIFImage(QxImage(2, 2, 8)), 7);
    EXPECT_QX_CODE(QxGIFImage::QxGlobalGIFImage(QxImage(65536, 1, 24)), 7);
}

// ---------------------------------------------------------------------------
// Probes, pages, registration

TEST(GifHandler, ProbesPagesAndRegistration) {
    struct Case {
        const char* head;
        bool accepted;
    };
    const std::string dir = qxTestScratchDir();
    for (const Case& c : {Case{"GIF87a\0\0", true}, Case{"GIF89a\0\0", true}, Case{"gif89a\0\0", true},
                          Case{"GIF88a\0\0", false}, Case{"\x89PNG\r\n\x1a\n", false}}) {
        const Bytes bytes(c.head, c.head + 8);
        EXPECT_EQ(gif().qxSupportImageFile(bytes.data(), 8), c.accepted) << c.head;
        EXPECT_FALSE(gif().qxSupportImageFile(bytes.data(), 7)) << c.head;
        qxTestWriteFile(dir + "probe.gif", bytes);
        EXPECT_EQ(gif().qxSupportImageFile((dir + "probe.gif").c_str()), c.accepted) << c.head;
    }
    const std::string missing = dir + "missing.gif";
    {
        QxTestStdoutCapture capture;
        std::string message;
        EXPECT_EQ(qxTestCodeOf([&] { gif().qxSupportImageFile(missing.c_str()); }, &message), 2);
        EXPECT_NE(message.find("Could not open incoming image"), std::string::npos);
        EXPECT_EQ(qxTestCodeOf([&] { gif().qxLoadImage(missing.c_str()); }, &message), 2);
        EXPECT_NE(message.find("<QxGIFImage::qxLoadImageAtPage()> Could not open incoming image"), std::string::npos);
        EXPECT_NE(capture.qxTake().find("<QxGIFImage::qxLoadImage()> Unable to open filename " + missing),
                  std::string::npos);
    }

    const Bytes file = saveToBytes(colourImage(3, 2, {{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(gif().qxGetTotalPages(file.data(), sizeOf(file)), 1);
    EXPECT_EQ(pixelsOf(gif().qxLoadImageAtPage(file.data(), sizeOf(file), 1)), pixelsOf(load(file)));
    EXPECT_QX_CODE(gif().qxLoadImageAtPage(file.data(), sizeOf(file), 0), 15);
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { gif().qxLoadImageAtPage(file.data(), sizeOf(file), 2); }, &message), 8);
    EXPECT_NE(message.find("<QxGIFImage::qxLoadImageAtPage()> Image only contain 1 pages. User requesting page 2."),
              std::string::npos);

    // Through the factory by content, whatever the name.
    qxTestWriteFile(dir + "picture.dat", file);
    const QxImage viaFactory = QxImageFactory::qxGetInstance()->qxLoadImage((dir + "picture.dat").c_str(), nullptr);
    EXPECT_EQ(pixelsOf(viaFactory), pixelsOf(load(file)));
}

}  // namespace
