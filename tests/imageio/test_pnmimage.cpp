// PPM and PBM handlers: the peer files as Netpbm reads them, header forms,
// hostile inputs, round trips, and file and memory agreeing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxpbmimage.h"
#include "imageio/qxppmimage.h"
#include "qxtesthelpers.h"
#include "tests/qxtestsupport.h"

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes the left side by value and appends the right to that copy, so chains like bytesOf(header)
// + pixels build a whole file in order and leave both operands as they were.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// FNV-1a over the pixels: three bytes per 24-bit pixel, one byte (0 black,
// 255 white) per 1-bit pixel; padding never counts.
uint64_t pixelHash(const QxImage& img) {
    // FNV-1a 64-bit offset basis; each byte is XORed in and then multiplied by the FNV prime, so
    // the hash depends on byte order and swapping two pixels changes it.
    uint64_t h = 0xcbf29ce484222325ull;
    auto eat = [&h](unsigned char b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    // Rows start at multiples of qxGetRowBytes, so each row is read from its own start whatever
    // the stride is.
    for (int32_t y = 0; y < img.qxGetHeight(); ++y) {
        const unsigned char* row = img.qxGetData() + static_cast<std::size_t>(y) * img.qxGetRowBytes();
        if (img.qxGetDepth() == 1) {
            // Only the first width bits of each row are read, most significant bit first; for
            // width 17 that is all of bytes 0 and 1 and the top bit of byte 2, and the seven low
            // bits of byte 2 never reach the hash.
            for (int32_t x = 0; x < img.qxGetWidth(); ++x) eat((row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
        } else {
            for (int32_t i = 0; i < img.qxGetRowBytes(); ++i) eat(row[i]);
        }
    }
    return h;
}

// The hash alone is not enough, because a grey image and a bitmap with matching bytes would
// collide, so width, height and depth must all agree as well.
bool samePixels(const QxImage& a, const QxImage& b) {
    return a.qxGetWidth() == b.qxGetWidth() && a.qxGetHeight() == b.qxGetHeight() &&
           a.qxGetDepth() == b.qxGetDepth() && pixelHash(a) == pixelHash(b);
}

// Loads through QxImage's in-memory constructor; the size is narrowed to int32_t, so each test
// input stays far below 2 GiB.
QxImage loadBytes(const Bytes& bytes) { return QxImage(bytes.data(), static_cast<int32_t>(bytes.size())); }

// A small colour image with every channel different.
QxImage colourPattern(int32_t w, int32_t h) {
    // The fill writes w * h * 3 bytes in a row from the start of the data; byte i gets i * 37 + i
    // / 7 truncated to 8 bits, for example i = 8 gives 296 + 1 = 297, which is stored as 41.
    QxImage img(w, h, 24);
    for (int32_t i = 0; i < w * h * 3; ++i) img.qxGetData()[i] = static_cast<unsigned char>(i * 37 + i / 7);
    return img;
}

// Fixture that gives each test a scratch directory; write() stores the bytes there under the given
// name and returns the full path for the loaders.
class PnmTest : public testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir + name;
        qxTestWriteFile(path, bytes);
        return path;
    }
    std::string dir = qxTestScratchDir();
};
}  // namespace

// Every peer file ends in the image Netpbm reads from it (references taken
// once with pamtopnm | pamdepth 255 | pnmtoplainpnm, hashed as pixelHash
// does), from the file and from the same bytes in memory; the grey maps and
// the text pixmap are refused by every probe (code 11).
TEST(PnmPeerFiles, LoadAsNetpbmReadsThem) {
    // The macro provides the dir used below and skips the test when the pnm data folder is absent.
    QX_SKIP_WITHOUT_TESTDATA(dir, "pnm");
    // Holds one expected outcome per peer file: for code 0, the width, height, depth and pixelHash
    // of the load; otherwise the code that both loads must throw, with the other fields unused.
    struct Row {
        const char* file;
        int32_t width, height, depth;
        uint64_t hash;
        int32_t code;  // 0: loads
    };
    // Rows that share a hash must decode to identical pixels: the P1 and P4 versions of a bitmap,
    // and the P6 files with maximum values 255, 256, 1000, 4095 and 65534.
    const Row rows[] = {
        {"black_17x3_p4.pbm", 17, 3, 1, 0x1ca3f2d5e6b1c0f7ull, 0},
        {"gingham_64x48_p6.ppm", 64, 48, 24, 0xca6c3a8148ff5925ull, 0},
        {"gray_9x9_p1.pbm", 9, 9, 1, 0xdf6d1a855aa66b4eull, 0},
        {"gray_9x9_p4.pbm", 9, 9, 1, 0xdf6d1a855aa66b4eull, 0},
        {"grey_32x32_p2.pgm", 0, 0, 0, 0, 11},
        {"grey_32x32_p5.pgm", 0, 0, 0, 0, 11},
        {"grey_threshold_32x32_p4.pbm", 32, 32, 1, 0x5d610ab85a5c842dull, 0},
        {"rgb_32x32_max1000_p6.ppm", 32, 32, 24, 0x20362d9a3ff2e125ull, 0},
        {"rgb_32x32_max100_p6.ppm", 32, 32, 24, 0x9291591d6e34fb9dull, 0},
        {"rgb_32x32_max15_p6.ppm", 32, 32, 24, 0x67d3cf40f92ad8a5ull, 0},
        {"rgb_32x32_max1_p6.ppm", 32, 32, 24, 0x4a395b9879564125ull, 0},
        {"rgb_32x32_max254_p6.ppm", 32, 32, 24, 0xfb14368a61824ea5ull, 0},
        {"rgb_32x32_max255_p3.ppm", 0, 0, 0, 0, 11},
        {"rgb_32x32_max255_p6.ppm", 32, 32, 24, 0x20362d9a3ff2e125ull, 0},
        {"rgb_32x32_max256_p6.ppm", 32, 32, 24, 0x20362d9a3ff2e125ull, 0},
        {"rgb_32x32_max4095_p6.ppm", 32, 32, 24, 0x20362d9a3ff2e125ull, 0},
        {"rgb_32x32_max65534_p6.ppm", 32, 32, 24, 0x20362d9a3ff2e125ull, 0},
        {"rgb_32x32_max65535_p6.ppm", 32, 32, 24, 0x0f6f06a3990b394full, 0},
        {"text_p1.pbm", 161, 24, 1, 0xabb3ca1ed0956bd5ull, 0},
        {"text_p4.pbm", 161, 24, 1, 0xabb3ca1ed0956bd5ull, 0},
        {"white_1x1_p4.pbm", 1, 1, 1, 0xaf64724c8602eb6eull, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = dir + "/" + row.file;
        const Bytes bytes = qxTestReadFile(path);
        // An empty read means the file is missing or unreadable, and the ASSERT stops the whole
        // test rather than probing a path that does not exist.
        ASSERT_FALSE(bytes.empty());
        // Each refused file must fail the same way from a path and from memory, and qxTestCodeOf
        // reports which code was thrown.
        if (row.code != 0) {
            EXPECT_EQ(qxTestCodeOf([&] { QxImage img(path.c_str()); }), row.code);
            EXPECT_EQ(qxTestCodeOf([&] { loadBytes(bytes); }), row.code);
            continue;
        }
        // The file load is checked against the reference, and the memory load is checked against
        // the file load, so any disagreement between the two readers shows even when a hash is
        // wrong.
        const QxImage fromFile(path.c_str());
        EXPECT_EQ(fromFile.qxGetWidth(), row.width);
        EXPECT_EQ(fromFile.qxGetHeight(), row.height);
        EXPECT_EQ(fromFile.qxGetDepth(), row.depth);
        EXPECT_EQ(pixelHash(fromFile), row.hash);
        EXPECT_TRUE(samePixels(loadBytes(bytes), fromFile));
    }
}

// Header forms that ppm(5) allows all give the same 2 x 1 image.
TEST(PnmHeaders, EveryLegalLayoutLoadsTheSame) {
    // Two pixels of three bytes each; with a maximum of 255 they should load unscaled.
    const Bytes pixels = {10, 20, 30, 40, 50, 60};
    const char* const headers[] = {
        "P6\n2 1\n255\n",
        "P6 2 1 255\n",
        "P6\n# made by hand\n2 1\n255\n",
        "P6\n2 # width\n1\n# before the maximum\n255\n",
        "P6\r\n2\t1\r\n255\n",
        "P6\n2\n1\n255#a comment ending the header\n",
        "P6\n0002 01\n255\n",
    };
    // The plainest header gives the baseline, and every other layout is compared with it.
    const QxImage expected = loadBytes(bytesOf(headers[0]) + pixels);
    ASSERT_EQ(expected.qxGetDepth(), 24);
    // The six samples must land unchanged in row 0, since a maximum of 255 needs no rescaling.
    EXPECT_EQ(std::memcmp(expected.qxGetData(), pixels.data(), 6), 0);
    // The test fixes the x resolution that a loaded pixmap reports at 200.
    EXPECT_EQ(expected.qxGetXResolution(), 200.0f);
    // The layouts include spaces only, a comment line, comments between numbers, CR LF and tab
    // separators, a comment right after the maximum, and leading zeros.
    for (const char* header : headers) {
        EXPECT_TRUE(samePixels(loadBytes(bytesOf(header) + pixels), expected)) << header;
    }
    // Plain bitmaps: any white space or none between pixels, comments among them.
    const QxImage bits = loadBytes(bytesOf("P4\n3 2\n") + Bytes{0xA0, 0x40});  // 101 / 010, 1 = black
    // The spellings are digits separated by spaces, digits with no separators at all (six
    // one-digit pixels), and CR LF with a tab and a comment line between rows.
    for (const char* text : {"P1\n3 2\n1 0 1\n0 1 0\n", "P1 3 2 101010", "P1\r\n3 2\r\n1\t0 1\r\n# row 2\r\n010\r\n"}) {
        EXPECT_TRUE(samePixels(loadBytes(bytesOf(text)), bits)) << text;
    }
    // In memory, the black pixel at (0, 0) is a clear bit and the white one beside it is a set
    // bit, which is the opposite of the file, where 1 means black.
    EXPECT_FALSE(qxTestBit(bits, 0, 0));
    EXPECT_TRUE(qxTestBit(bits, 1, 0));
}

// A plain bitmap is exact data: it loads as the same bitmap in P4 does,
// with nothing thresholded again (which turned uniform black areas white)
// and so without the binarizer's log lines.
TEST(PnmHeaders, PlainBitmapsLoadExactlyAsWritten) {
    struct Case {
        const char* what;
        int32_t width, height;
        int32_t blackColumns;  // the left columns are black, the rest white
    };
    for (const Case c : {Case{"1 x 1 black", 1, 1, 1}, Case{"40 x 40, black left half", 40, 40, 20},
                         Case{"9 x 3 all black", 9, 3, 9}, Case{"17 x 2 all white", 17, 2, 0}}) {
        // The plain text has a space after every digit and a line feed after every row; the binary
        // form packs the same pixels most significant bit first, with each row padded to whole
        // bytes.
        std::string plain = "P1\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n";
        Bytes binary = bytesOf("P4\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n");
        for (int32_t y = 0; y < c.height; ++y) {
            // (width + 7) / 8 bytes per row: width 9 gives 2 and width 17 gives 3, with the unused
            // low bits left zero.
            Bytes row(static_cast<std::size_t>((c.width + 7) / 8), 0);
            for (int32_t x = 0; x < c.width; ++x) {
                const bool black = x < c.blackColumns;
                plain += black ? "1 " : "0 ";
                if (black) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            }
            plain += "\n";
            binary = binary + row;
        }
        // Standard output is captured only around the plain load; an empty capture shows that the
        // plain path printed nothing.
        QxTestStdoutCapture capture;
        const QxImage fromPlain = loadBytes(bytesOf(plain));
        EXPECT_EQ(capture.qxTake(), "") << c.what;
        EXPECT_TRUE(samePixels(fromPlain, loadBytes(binary))) << c.what;
        EXPECT_EQ(fromPlain.qxGetDepth(), 1);
        // The first pixel reads as a set (white) bit only in the all-white case, because every
        // other case has black columns starting at x 0.
        EXPECT_EQ(qxTestBit(fromPlain, 0, 0), c.blackColumns == 0) << c.what;
    }
}

TEST(PnmSamples, MaximumValuesScaleHalfUp) {
    // maxval 2: 0, 1, 2 give 0, 128 (127.5 up), 255; maxval 1000 in two bytes.
    const QxImage small = loadBytes(bytesOf("P6 1 1 2\n") + Bytes{0, 1, 2});
    EXPECT_EQ(small.qxGetData()[0], 0);
    EXPECT_EQ(small.qxGetData()[1], 128);
    EXPECT_EQ(small.qxGetData()[2], 255);
    // A maximum above 255 stores each sample as two big-endian bytes: 0x03E8 is 1000, 0x01F4 is
    // 500 and 0x0002 is 2.
    const QxImage wide = loadBytes(bytesOf("P6 1 1 1000\n") + Bytes{0x03, 0xE8, 0x01, 0xF4, 0x00, 0x02});
    EXPECT_EQ(wide.qxGetData()[0], 255);
    EXPECT_EQ(wide.qxGetData()[1], 128);  // 500 x 255 / 1000 = 127.5
    EXPECT_EQ(wide.qxGetData()[2], 1);    // 0.51
}

// Hostile and broken inputs: code 4 from a file and from memory alike, for
// the handler itself (no probe asked), and nothing allocated for huge sizes.
TEST_F(PnmTest, BadInputsAreRefused) {
    // A fixed seed makes the noise bytes the same on every run, so a failure can be reproduced.
    std::mt19937 rng(5);
    Bytes noise(200);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(rng());
    // Twelve bytes of value 7 are exactly enough for a 2 x 2 pixmap with one byte per sample.
    const Bytes pixels(12, 7);
    struct Case {
        const char* what;
        Bytes bytes;
        bool bitmap;
    };
    // Each case is a whole file, and bitmap selects the PBM handler instead of the PPM one.
    // Several cases are one byte short: 2 x 2 at maximum 255 needs 12 bytes and gets 11, at
    // maximum 1000 needs 24 and gets 23, and a 9 x 2 P4 needs 2 bytes per row, 4 in all, and gets
    // 3. In the digits case, the byte 7 follows 255 with no white space between them.
    const std::vector<Case> cases = {
        {"truncated header", bytesOf("P6\n12 "), false},
        {"300 '#'", bytesOf("P6") + Bytes(300, '#'), false},
        {"comment never ends", bytesOf("P6\n# no line end"), false},
        {"width 0", bytesOf("P6\n0 2\n255\n") + pixels, false},
        {"height -1", bytesOf("P6\n2 -1\n255\n") + pixels, false},
        {"width 2^31", bytesOf("P6\n2147483648 1\n255\n") + pixels, false},
        {"32769 x 32768", bytesOf("P6\n32769 32768\n255\n") + pixels, false},
        {"past the pixel limit", bytesOf("P6\n20000 20000\n255\n") + pixels, false},
        {"random bytes after P6", bytesOf("P6") + noise, false},
        {"maximum value 70000", bytesOf("P6\n2 2\n70000\n") + pixels, false},
        {"maximum value 0", bytesOf("P6\n2 2\n0\n") + pixels, false},
        {"short pixel data", bytesOf("P6\n2 2\n255\n") + Bytes(11, 7), false},
        {"short 16-bit data", bytesOf("P6\n2 2\n1000\n") + Bytes(23, 0), false},
        {"sample above maximum", bytesOf("P6\n1 1\n100\n") + Bytes{200, 1, 1}, false},
        {"not a pixmap", bytesOf("P5\n2 2\n255\n") + pixels, false},
        {"digits run into the data", bytesOf("P6\n2 2\n255") + pixels, false},
        {"P4 one byte short", bytesOf("P4\n9 2\n") + Bytes(3, 0), true},
        {"P4 size 0", bytesOf("P4\n0 5\n"), true},
        {"P4 2^31 high", bytesOf("P4\n1 2147483648\n") + Bytes(4, 0), true},
        {"P1 missing pixel", bytesOf("P1\n3 2\n1 0 1\n0 1\n"), true},
        {"P1 junk between pixels", bytesOf("P1\n3 1\n1 x 0\n"), true},
        {"P1 endless comment", bytesOf("P1\n3 1\n1 # to the end"), true},
        {"bitmap of noise", bytesOf("P4") + noise, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QxBaseImage* handler = c.bitmap ? static_cast<const QxBaseImage*>(QxPBMImage::qxGetInstance())
                                              : static_cast<const QxBaseImage*>(QxPPMImage::qxGetInstance());
        // Every case overwrites the same scratch file, so only the current case's bytes are on
        // disk.
        const std::string path = write("bad.pnm", c.bytes);
        std::string message;
        // The exception text is kept so that a wrong code prints the handler's message.
        EXPECT_EQ(qxTestCodeOf([&] { handler->qxLoadImage(path.c_str()); }, &message), 4) << message;
        EXPECT_EQ(qxTestCodeOf([&] { handler->qxLoadImage(c.bytes.data(), static_cast<int32_t>(c.bytes.size())); }),
                  4);
    }
}

TEST_F(PnmTest, UnopenableFilesAndProbes) {
    // A missing file makes both the probe and the load throw code 2 rather than return false.
    const std::string missing = dir + "missing.ppm";
    EXPECT_QX_CODE(QxPPMImage::qxGetInstance()->qxSupportImageFile(missing.c_str()), 2);
    EXPECT_QX_CODE(QxPPMImage::qxGetInstance()->qxLoadImage(missing.c_str()), 2);
    EXPECT_QX_CODE(QxPBMImage::qxGetInstance()->qxSupportImageFile(missing.c_str()), 2);
    EXPECT_QX_CODE(QxPBMImage::qxGetInstance()->qxLoadImage(missing.c_str()), 2);
    // A readable P5 file is a plain no from both probes, not an exception.
    const std::string pgm = write("grey.pgm", bytesOf("P5\n1 1\n255\n") + Bytes{0});
    EXPECT_FALSE(QxPPMImage::qxGetInstance()->qxSupportImageFile(pgm.c_str()));
    EXPECT_FALSE(QxPBMImage::qxGetInstance()->qxSupportImageFile(pgm.c_str()));
    // The memory probe needs both magic bytes; given only one, it cannot see the digit and
    // refuses.
    const Bytes p1 = bytesOf("P1");
    EXPECT_TRUE(QxPBMImage::qxGetInstance()->qxSupportImageFile(p1.data(), 2));
    EXPECT_FALSE(QxPBMImage::qxGetInstance()->qxSupportImageFile(p1.data(), 1));
}

// Both handlers are found by content (whatever the name) and by extension,
// PPM first and PBM last.
TEST_F(PnmTest, FoundByContentAndExtension) {
    QxImageFactory* factory = QxImageFactory::qxGetInstance();
    const Bytes ppm = bytesOf("P6 1 1 255\n") + Bytes{1, 2, 3};
    const Bytes pbm = bytesOf("P4 1 1\n") + Bytes{0x80};
    // Memory lookups can only go by content, so the magic number alone picks each handler.
    EXPECT_EQ(factory->qxFindImageObject(ppm.data(), static_cast<int32_t>(ppm.size())), QxPPMImage::qxGetInstance());
    EXPECT_EQ(factory->qxFindImageObject(pbm.data(), static_cast<int32_t>(pbm.size())), QxPBMImage::qxGetInstance());
    // A .jpg name holding P6 bytes still resolves to the PPM handler, so content outranks the
    // extension here.
    EXPECT_EQ(factory->qxFindImageObject(write("colour.jpg", ppm).c_str()), QxPPMImage::qxGetInstance());
    EXPECT_EQ(factory->qxFindImageObject(write("bits.pbm", pbm).c_str()), QxPBMImage::qxGetInstance());
    // A PNM file is one page: page 2 throws code 8 and page 0 throws code 15.
    EXPECT_EQ(QxImage::qxGetTotalPages(ppm.data(), static_cast<int32_t>(ppm.size())), 1);
    EXPECT_QX_CODE(QxImage::qxLoadImageAtPage(pbm.data(), static_cast<int32_t>(pbm.size()), 2), 8);
    EXPECT_QX_CODE(QxImage::qxLoadImageAtPage(ppm.data(), static_cast<int32_t>(ppm.size()), 0), 15);
}

TEST_F(PnmTest, RoundTrips) {
    // Colour is written unchanged; grey as triples; P4 back bit for bit.
    const QxImage colour = colourPattern(13, 5);
    const std::string ppm = dir + "c.ppm";
    colour.qxSaveImage(ppm.c_str());
    EXPECT_EQ(qxTestReadFile(ppm), bytesOf("P6\n13 5\n255\n") + Bytes(colour.qxGetData(), colour.qxGetData() + 195));
    EXPECT_TRUE(samePixels(QxImage(ppm.c_str()), colour));
    // An 8-bit grey image is written as P6 with each grey value repeated three times, so 9 becomes
    // 9 9 9.
    const QxImage grey = qxTestGrey(2, 1, {9, 200});
    grey.qxSaveImage(ppm.c_str());
    EXPECT_EQ(qxTestReadFile(ppm), bytesOf("P6\n2 1\n255\n") + Bytes({9, 9, 9, 200, 200, 200}));

    // The bitmap has 10 pixels per row in 2 bytes per row, so row 1 starts at byte 2.
    QxImage bits(10, 2, 1);
    bits.qxGetData()[0] = 0x00;  // row 0: black
    bits.qxGetData()[1] = 0x00;
    bits.qxGetData()[3] = 0x40;  // row 1: white, pixel 9 black
    const std::string pbm = dir + "b.pbm";
    bits.qxSaveImage(pbm.c_str());
    const Bytes file = qxTestReadFile(pbm);
    // Row 0, all black in memory (clear bits), becomes 0xFF 0xC0: ten set bits for black and six
    // clear padding bits, so the file inverts the memory bits and zeroes the padding.
    EXPECT_EQ(file, bytesOf("P4\n10 2\n") + Bytes({0xFF, 0xC0, 0x00, 0x80}));
    const QxImage back(pbm.c_str());
    EXPECT_TRUE(samePixels(back, bits));
    EXPECT_EQ(back.qxGetData()[1], 0x00);  // padding bits clear

    int32_t count = 0;
    // The memory save returns a malloc'd block that the caller frees with std::free and sets count
    // to its length; it must match the file save byte for byte.
    unsigned char* block = QxPBMImage::qxGetInstance()->qxSaveImageToMem(count, bits);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + count), file);
    std::free(block);

    // Grey is thresholded at 127 on the way to a bitmap.
    grey.qxSaveImage(pbm.c_str());
    EXPECT_EQ(qxTestReadFile(pbm), bytesOf("P4\n2 1\n") + Bytes({0x80}));
}
