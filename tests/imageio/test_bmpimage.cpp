// The BMP handler: the bmpsuite golden table, hand-made fixtures for the
// classic reader faults, every header and compression variant, truncation
// at every byte, and the encoder's file layout.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "tests/qxtestsupport.h"
#include "image/qximage.h"
#include "imageio/qxbmpimage.h"
#include "imageio/qximagefactory.h"
#include "qxtesthelpers.h"

namespace {

const QxBMPImage& bmp() { return *QxBMPImage::qxGetInstance(); }

int32_t sizeOf(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

// FNV-1a 64 over rowBytes x height bytes, the hash of the golden table.
uint64_t pixelHash(const QxImage& image) {
    uint64_t h = 0xCBF29CE484222325ULL;
    const unsigned char* p = image.qxGetData();
    const size_t n = static_cast<size_t>(image.qxGetRowBytes()) * image.qxGetHeight();
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ULL;
    return h;
}

Bytes pixelsOf(const QxImage& image) {
    const unsigned char* data = image.qxGetData();
    return Bytes(data, data + static_cast<size_t>(image.qxGetRowBytes()) * image.qxGetHeight());
}

void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// A hand-made bitmap: headers, optional masks, table entries (B, G, R, 0)
// and the pixel bytes as given (rows bottom first, padding included).
struct Fixture {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    uint32_t coloursUsed = 0;
    std::vector<uint32_t> masks;  // written after a 40-byte header
    std::vector<std::array<unsigned char, 3>> table;  // R, G, B
    Bytes pixels;
    uint32_t gap = 0;  // bytes between the table and the data offset
};

Bytes build(const Fixture& f) {
    const size_t entryBytes = f.infoSize == 12 ? 3 : 4;
    const size_t offset = 14 + f.infoSize + 4 * f.masks.size() + entryBytes * f.table.size() + f.gap;
    Bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(offset + f.pixels.size()));
    put32(b, 10, static_cast<uint32_t>(offset));
    put32(b, 14, f.infoSize);
    if (f.infoSize == 12) {
        put16(b, 18, static_cast<uint32_t>(f.width));
        put16(b, 20, static_cast<uint32_t>(f.height));
        put16(b, 22, 1);
        put16(b, 24, f.bits);
    } else {
        put32(b, 18, static_cast<uint32_t>(f.width));
        put32(b, 22, static_cast<uint32_t>(f.height));
        put16(b, 26, 1);
        put16(b, 28, f.bits);
        put32(b, 30, f.compression);
        put32(b, 34, static_cast<uint32_t>(f.pixels.size()));
        put32(b, 38, 2835);
        put32(b, 42, 2835);
        put32(b, 46, f.coloursUsed);
    }
    size_t at = 14 + f.infoSize;
    for (uint32_t m : f.masks) put32(b, (at += 4) - 4, m);
    for (const auto& c : f.table) {
        b[at] = c[2];
        b[at + 1] = c[1];
        b[at + 2] = c[0];
        at += entryBytes;
    }
    b.insert(b.end(), f.pixels.begin(), f.pixels.end());
    return b;
}

// Loads from a file and from memory; both must end alike (the same image or
// the same code). Returns the code (-1 for an image) and the image.
int32_t loadBothWays(const Bytes& bytes, QxImage* image = nullptr, std::string* message = nullptr) {
    const std::string path = qxTestScratchDir() + "image.bmp";
    qxTestWriteFile(path, bytes);
    QxImage fromFile;
    QxImage fromMemory;
    const int32_t fileCode = qxTestCodeOf([&] { fromFile = bmp().qxLoadImage(path.c_str()); }, message);
    const int32_t memoryCode = qxTestCodeOf([&] { fromMemory = bmp().qxLoadImage(bytes.data(), sizeOf(bytes)); });
    EXPECT_EQ(fileCode, memoryCode);
    if (fileCode == -1 && memoryCode == -1) {
        EXPECT_EQ(fromFile.qxGetWidth(), fromMemory.qxGetWidth());
        EXPECT_EQ(fromFile.qxGetHeight(), fromMemory.qxGetHeight());
        EXPECT_EQ(fromFile.qxGetDepth(), fromMemory.qxGetDepth());
        EXPECT_EQ(pixelsOf(fromFile), pixelsOf(fromMemory));
    }
    if (image != nullptr) *image = fromFile;
    return fileCode;
}

// Expects the load to fail with code 4 and a message containing `text`.
void expectRefused(const Bytes& bytes, const std::string& text) {
    std::string message;
    EXPECT_EQ(loadBothWays(bytes, nullptr, &message), 4) << text;
    EXPECT_NE(message.find(text), std::string::npos) << message;
}

std::string rgbAt(const QxImage& image, int32_t x, int32_t y) {
    const unsigned char* p = image.qxGetData() + y * image.qxGetRowBytes() + 3 * x;
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

const std::array<unsigned char, 3> kRed = {255, 0, 0};
const std::array<unsigned char, 3> kGreen = {0, 255, 0};
const std::array<unsigned char, 3> kBlue = {0, 0, 255};
const std::array<unsigned char, 3> kBlack = {0, 0, 0};
const std::array<unsigned char, 3> kWhite = {255, 255, 255};

// ---------------------------------------------------------------------------
// bmpsuite

// Expected outcome of every bmpsuite file: an image (code -1) of the given
// size and depth whose pixel hash is `hash` (0: any pixels), or a code.
//
// The hashes of decodable files are those of what a peer reader returns,
// made with tests/imageio/tools/bmp_reference_hashes.py: ImageMagick 6.9
// (`convert f -depth 8 rgb:-`) and Pillow 9.4 (`.convert("RGB")`), mapped to
// the handler's layout (1-bit files packed, the brighter table colour set).
// M = both agree, IM = ImageMagick only (Pillow reads RLE4 and
// 32-bit BITFIELDS differently or not at all), PIL = Pillow only: 16-bit
// channels are scaled as v * 255 / max truncated, as Pillow does
// (ImageMagick replicates bits, one level higher in places). q/ files whose
// reading is a matter of taste expect any image or their refusal.
struct Golden {
    const char* file;
    int32_t code;
    int32_t width;
    int32_t height;
    int32_t depth;
    uint64_t hash;
};

constexpr uint64_t kPal1 = 0xc73938c7df9d909fULL;
constexpr uint64_t kPal8 = 0x4598e7515a0f7954ULL;
constexpr uint64_t kRgb24 = 0x7cd8f819ae69b2afULL;

const Golden kGolden[] = {
    {"g/pal1.bmp", -1, 127, 64, 1, kPal1},                     // M
    {"g/pal1bg.bmp", -1, 127, 64, 1, kPal1},                   // M, green set, blue clear
    {"g/pal1wb.bmp", -1, 127, 64, 1, kPal1},                   // M, white-first table inverted
    {"g/pal4.bmp", -1, 127, 64, 24, 0x7442826ad2154b09ULL},    // M
    {"g/pal4rle.bmp", -1, 127, 64, 24, 0x7442826ad2154b09ULL}, // IM
    {"g/pal8-0.bmp", -1, 127, 64, 24, kPal8},                  // M, colours used 0
    {"g/pal8.bmp", -1, 127, 64, 24, kPal8},                    // M
    {"g/pal8nonsquare.bmp", -1, 127, 32, 24, 0xb937ea06db3c196cULL},  // M
    {"g/pal8os2.bmp", -1, 127, 64, 24, kPal8},                 // M, 12-byte header
    {"g/pal8rle.bmp", -1, 127, 64, 24, kPal8},                 // M
    {"g/pal8topdown.bmp", 4, 0, 0, 0, 0},                      // top-down: refused
    {"g/pal8v4.bmp", -1, 127, 64, 24, kPal8},                  // M, 108-byte header
    {"g/pal8v5.bmp", -1, 127, 64, 24, kPal8},                  // M, 124-byte header
    {"g/pal8w124.bmp", -1, 124, 61, 24, 0xb48c84d29e14ad3dULL},  // M
    {"g/pal8w125.bmp", -1, 125, 62, 24, 0xdc7be9a5fc79ab93ULL},  // M
    {"g/pal8w126.bmp", -1, 126, 63, 24, 0x06c840bab970062dULL},  // M
    {"g/rgb16-565.bmp", -1, 127, 64, 24, 0x4e13ed52b57e658cULL},     // PIL
    {"g/rgb16-565pal.bmp", -1, 127, 64, 24, 0x4e13ed52b57e658cULL},  // PIL
    {"g/rgb16.bmp", -1, 127, 64, 24, 0xbbc59bc8b086aec4ULL},         // PIL, 5-5-5
    {"g/rgb24.bmp", -1, 127, 64, 24, kRgb24},                  // M
    {"g/rgb24pal.bmp", -1, 127, 64, 24, kRgb24},               // M
    {"g/rgb32.bmp", -1, 127, 64, 24, kRgb24},                  // M
    {"g/rgb32bf.bmp", -1, 127, 64, 24, kRgb24},                // IM
    {"q/pal1p1.bmp", -1, 127, 64, 1, 0x8209079af7b26725ULL},   // M, one-entry table
    {"q/pal2.bmp", 11, 0, 0, 0, 0},                            // 2 bits
    {"q/pal4rletrns.bmp", -1, 127, 64, 24, 0x7cde5f81f2661d29ULL},  // IM, skipped = entry 0
    {"q/pal8offs.bmp", -1, 127, 64, 24, kPal8},                // M, gap before the data
    {"q/pal8os2sp.bmp", -1, 127, 64, 24, kPal8},               // M, short OS/2 table
    {"q/pal8os2v2-16.bmp", 4, 0, 0, 0, 0},                     // 16-byte header
    {"q/pal8os2v2.bmp", 4, 0, 0, 0, 0},                        // 64-byte header
    {"q/pal8oversizepal.bmp", -1, 127, 64, 24, kPal8},         // table capped at 256
    {"q/pal8rletrns.bmp", -1, 127, 64, 24, 0xd03d8e3b58c52840ULL},  // IM
    {"q/rgb16-231.bmp", -1, 127, 64, 24, 0},
    {"q/rgb24jpeg.bmp", 4, 0, 0, 0, 0},
    {"q/rgb24largepal.bmp", -1, 127, 64, 24, kRgb24},          // M
    {"q/rgb24lprof.bmp", -1, 127, 64, 24, kRgb24},             // M
    {"q/rgb24png.bmp", 4, 0, 0, 0, 0},
    {"q/rgb24prof.bmp", -1, 127, 64, 24, kRgb24},              // M
    {"q/rgb32-111110.bmp", -1, 127, 64, 24, 0},
    {"q/rgb32bf-xbgr.bmp", -1, 127, 64, 24, kRgb24},           // M
    {"q/rgb32fakealpha.bmp", -1, 127, 64, 24, kRgb24},         // M
    {"q/rgb32h52.bmp", -1, 127, 64, 24, kRgb24},               // IM
    {"q/rgba16-4444.bmp", -1, 127, 64, 24, 0},
    {"q/rgba32.bmp", -1, 127, 64, 24, 0x6b079fe1d6ffeee9ULL},  // IM, alpha dropped
    {"q/rgba32abf.bmp", 4, 0, 0, 0, 0},                        // compression 6
    {"q/rgba32h56.bmp", -1, 127, 64, 24, 0x6b079fe1d6ffeee9ULL},  // IM
    {"b/badbitcount.bmp", 11, 0, 0, 0, 0},
    {"b/badbitssize.bmp", -1, 127, 64, 1, kPal1},              // M
    {"b/baddens1.bmp", -1, 127, 64, 1, kPal1},                 // M
    {"b/baddens2.bmp", -1, 127, 64, 1, kPal1},                 // M
    {"b/badfilesize.bmp", -1, 127, 64, 1, kPal1},              // PIL
    {"b/badheadersize.bmp", 4, 0, 0, 0, 0},
    {"b/badpalettesize.bmp", -1, 127, 64, 24, 0},
    {"b/badplanes.bmp", -1, 127, 64, 1, kPal1},                // PIL
    {"b/badrle.bmp", 4, 0, 0, 0, 0},
    {"b/badwidth.bmp", 4, 0, 0, 0, 0},
    {"b/pal8badindex.bmp", 4, 0, 0, 0, 0},
    {"b/reallybig.bmp", 4, 0, 0, 0, 0},
    {"b/rletopdown.bmp", 4, 0, 0, 0, 0},
    {"b/shortfile.bmp", 4, 0, 0, 0, 0},
};

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d.get())) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) names.push_back(name);
    }
    return names;
}

TEST(BmpSuite, EveryFileEndsAsTheGoldenTableSays) {
    QX_SKIP_WITHOUT_TESTDATA(root, "bmp");
    std::map<std::string, const Golden*> table;
    for (const Golden& g : kGolden) table[g.file] = &g;
    for (const char* sub : {"g", "q", "b"}) {
        for (const std::string& name : filesIn(root + "/" + sub)) {
            const std::string key = std::string(sub) + "/" + name;
            SCOPED_TRACE(key);
            const auto row = table.find(key);
            ASSERT_NE(row, table.end()) << "not in the golden table";
            const Golden& g = *row->second;
            table.erase(row);
            QxImage image;
            const int32_t code = loadBothWays(qxTestReadFile(root + "/" + key), &image);
            ASSERT_EQ(code, g.code);
            if (code != -1) continue;
            EXPECT_EQ(image.qxGetWidth(), g.width);
            EXPECT_EQ(image.qxGetHeight(), g.height);
            EXPECT_EQ(image.qxGetDepth(), g.depth);
            if (g.hash != 0) {
                EXPECT_EQ(pixelHash(image), g.hash) << std::hex << pixelHash(image);
            }
        }
    }
    for (const auto& missing : table) ADD_FAILURE() << missing.first << " is in the table but not on disk";
}

// ---------------------------------------------------------------------------
// Hand-made fixtures

Fixture twoByTwo24() {
    // The bottom row red, green; the top row blue, white.
    Fixture f;
    f.pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    return f;
}

TEST(BmpDecode, TwentyFourBitRowsAreStoredBottomUpAsBgr) {
    QxImage image;
    ASSERT_EQ(loadBothWays(build(twoByTwo24()), &image), -1);
    EXPECT_EQ(image.qxGetDepth(), 24);
    EXPECT_EQ(image.qxGetMarker(), 1);
    EXPECT_EQ(image.qxGetFormat(), 0);
    EXPECT_FLOAT_EQ(image.qxGetXResolution(), 72.0f);  // 2835 pixels per metre
    EXPECT_TRUE(image.qxIsResolutionInInches());
    EXPECT_TRUE(image.qxIsResolutionKnown());
    EXPECT_EQ(rgbAt(image, 0, 0), "0,0,255");
    EXPECT_EQ(rgbAt(image, 1, 0), "255,255,255");
    EXPECT_EQ(rgbAt(image, 0, 1), "255,0,0");
    EXPECT_EQ(rgbAt(image, 1, 1), "0,255,0");
}

TEST(BmpDecode, TwentyFourBitRowsOfEveryWidthKeepEachByte) {
    // The row converter works in 5-pixel steps with a tail, and its output
    // rows start at every alignment; each width must still give B, G, R
    // back as R, G, B in its own place, and the next row untouched. Rows
    // without padding (widths divisible by 4) are read into the image in
    // blocks and turned over in place: tails of 6 to 10 pixels, odd and
    // even blocks, and a page of several blocks.
    const struct {
        int32_t width;
        int32_t height;
    } sizes[] = {{1, 5},  {2, 5},  {3, 5},  {4, 5},  {5, 5},  {6, 5},  {7, 5},  {8, 5},   {10, 5},  {11, 5},
                 {12, 4}, {16, 5}, {20, 6}, {21, 5}, {24, 1}, {28, 5}, {31, 5}, {36, 2}, {37, 5},  {44, 5},
                 {64, 5}, {85, 5}, {333, 5}, {2000, 401}};
    for (const auto& size : sizes) {
        const int32_t width = size.width;
        Fixture f;
        f.width = width;
        f.height = size.height;
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
        f.pixels.assign(stride * f.height, 0);
        auto stored = [&](int32_t x, int32_t y, int32_t c) {  // channel c of B, G, R
            return static_cast<unsigned char>(x * 3 + c * 85 + y * 29 + 1);
        };
        for (int32_t y = 0; y < f.height; ++y) {
            unsigned char* row = f.pixels.data() + stride * static_cast<size_t>(f.height - 1 - y);
            for (int32_t x = 0; x < width; ++x) {
                for (int32_t c = 0; c < 3; ++c) row[3 * x + c] = stored(x, y, c);
            }
        }
        QxImage image;
        ASSERT_EQ(loadBothWays(build(f), &image), -1) << width;
        int32_t wrong = 0;
        for (int32_t y = 0; y < f.height; ++y) {
            const unsigned char* p = image.qxGetData() + static_cast<size_t>(y) * image.qxGetRowBytes();
            for (int32_t x = 0; x < width; ++x) {
                for (int32_t c = 0; c < 3; ++c) wrong += p[3 * x + c] != stored(x, y, 2 - c);
            }
        }
        EXPECT_EQ(wrong, 0) << "width " << width;
    }
}

TEST(BmpDecode, IndexedDepthsAndHeaderKindsGiveTheTableColours) {
    // One row of three pixels (red, green, blue) in every indexed layout.
    struct Case {
        const char* what;
        Fixture fixture;
    };
    Fixture pal4;
    pal4.width = 3;
    pal4.height = 1;
    pal4.bits = 4;
    pal4.coloursUsed = 3;
    pal4.table = {kRed, kGreen, kBlue};
    pal4.pixels = {0x01, 0x2F, 0, 0};  // the unused low nibble may be anything
    Fixture pal8 = pal4;
    pal8.bits = 8;
    pal8.pixels = {0, 1, 2, 0};
    Fixture os2 = pal8;  // 12-byte header, 3-byte entries, 2^8 entries expected
    os2.infoSize = 12;
    os2.table.resize(256, kBlack);
    Fixture v5 = pal8;
    v5.infoSize = 124;
    Fixture gap = pal8;  // pixels start at the data offset, not after the table
    gap.gap = 10;
    Fixture rle8 = pal8;
    rle8.compression = 1;
    rle8.pixels = {0, 3, 0, 1, 2, 0, 0, 1};  // a literal of three (padded to 16 bits), end
    Fixture rle4 = pal4;
    rle4.compression = 2;
    rle4.pixels = {0, 3, 0x01, 0x20, 0, 1};  // a literal of three nibbles, end
    for (const Case& c : {Case{"4-bit", pal4}, Case{"8-bit", pal8}, Case{"OS/2", os2}, Case{"v5 header", v5},
                          Case{"gap", gap}, Case{"RLE8", rle8}, Case{"RLE4", rle4}}) {
        SCOPED_TRACE(c.what);
        QxImage image;
        ASSERT_EQ(loadBothWays(build(c.fixture), &image), -1);
        EXPECT_EQ(image.qxGetDepth(), 24);
        EXPECT_EQ(rgbAt(image, 0, 0) + " " + rgbAt(image, 1, 0) + " " + rgbAt(image, 2, 0),
                  "255,0,0 0,255,0 0,0,255");
    }
}

TEST(BmpDecode, OneBitSetsTheBrighterColourWhateverItsIndex) {
    // Width 9: two data bytes and two padding bytes per row; the padding
    // bits of the result are clear.
    Fixture f;
    f.width = 9;
    f.height = 1;
    f.bits = 1;
    f.pixels = {0xA5, 0xFF, 0, 0};
    for (bool whiteFirst : {false, true}) {
        f.table = whiteFirst ? std::vector<std::array<unsigned char, 3>>{kWhite, kBlack}
                             : std::vector<std::array<unsigned char, 3>>{kBlack, kWhite};
        QxImage image;
        ASSERT_EQ(loadBothWays(build(f), &image), -1);
        EXPECT_EQ(image.qxGetDepth(), 1);
        EXPECT_EQ(image.qxGetMarker(), 0);
        const unsigned char* row = image.qxGetData();
        EXPECT_EQ(row[0], whiteFirst ? 0x5A : 0xA5) << whiteFirst;
        EXPECT_EQ(row[1], whiteFirst ? 0x00 : 0x80) << whiteFirst;
    }
}

TEST(BmpDecode, BitfieldsAndDefaultMasksScaleEachChannel) {
    Fixture rgb555;
    rgb555.width = 2;
    rgb555.height = 1;
    rgb555.bits = 16;
    rgb555.pixels = {0x1F, 0x7C, 0x10, 0x42};  // (31, 0, 31), (16, 16, 16)
    Fixture rgb565 = rgb555;
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};
    rgb565.pixels = {0x1F, 0xF8, 0x20, 0x00};  // (31, 0, 31), (0, 1, 0)
    Fixture xrgb = rgb555;
    xrgb.bits = 32;
    xrgb.pixels = {3, 2, 1, 99, 6, 5, 4, 99};  // B, G, R, unused
    Fixture masked32 = xrgb;
    masked32.compression = 3;
    masked32.infoSize = 56;  // masks inside the header
    masked32.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        Fixture fixture;
        const char* expected;
    };
    for (const Case& c : {Case{"5-5-5", rgb555, "255,0,255 131,131,131"}, Case{"5-6-5", rgb565, "255,0,255 0,4,0"},
                          Case{"32-bit", xrgb, "1,2,3 4,5,6"}}) {
        SCOPED_TRACE(c.what);
        QxImage image;
        ASSERT_EQ(loadBothWays(build(c.fixture), &image), -1);
        EXPECT_EQ(rgbAt(image, 0, 0) + " " + rgbAt(image, 1, 0), c.expected);
    }
    // Masks in a 56-byte header: red the high byte, blue the low one.
    Bytes bytes = build(masked32);
    put32(bytes, 14 + 40, 0xFF000000);
    put32(bytes, 14 + 44, 0x00FF0000);
    put32(bytes, 14 + 48, 0x0000FF00);
    QxImage image;
    ASSERT_EQ(loadBothWays(bytes, &image), -1);
    EXPECT_EQ(rgbAt(image, 0, 0) + " " + rgbAt(image, 1, 0), "4,3,2 8,7,6");
}

TEST(BmpDecode, RleSkippedPixelsTakeEntryZero) {
    // 4 x 2, RLE8: end of line at once, then a delta over two pixels and a
    // run of two; the pixels passed over keep entry 0 (green).
    Fixture f;
    f.width = 4;
    f.height = 2;
    f.bits = 8;
    f.compression = 1;
    f.table = {kGreen, kRed};
    f.pixels = {0, 0, 0, 2, 2, 0, 2, 1, 0, 1};
    QxImage image;
    ASSERT_EQ(loadBothWays(build(f), &image), -1);
    EXPECT_EQ(rgbAt(image, 0, 1), "0,255,0");
    EXPECT_EQ(rgbAt(image, 0, 0) + " " + rgbAt(image, 2, 0) + " " + rgbAt(image, 3, 0),
              "0,255,0 255,0,0 255,0,0");
}

// The classic faults: sizes that overflow 32 bits, indices past the table,
// RLE data past the image. Each ends in code 4 before harm is done.
TEST(BmpFaults, HostileFilesAreRefusedWithCode4) {
    Fixture overflow = twoByTwo24();  // 65536 x 65536 is 0 in 32 bits
    overflow.width = 65536;
    overflow.height = 65536;
    Fixture huge = twoByTwo24();  // fits 32 bits, still beyond 2^30 pixels
    huge.width = 32769;
    huge.height = 32769;
    Fixture beyondLimit = twoByTwo24();  // under 2^30, over the library's limit
    beyondLimit.width = 20000;
    beyondLimit.height = 20000;
    Fixture longData = twoByTwo24();  // declared pixels the file does not hold
    longData.height = 3;
    Fixture pal8 = twoByTwo24();
    pal8.bits = 8;
    pal8.coloursUsed = 2;
    pal8.table = {kRed, kGreen};
    pal8.pixels = {0, 1, 0, 0, 1, 2, 0, 0};  // index 2 of a 2-entry table
    Fixture pal4 = pal8;
    pal4.bits = 4;
    pal4.pixels = {0x01, 0, 0, 0, 0x1F, 0, 0, 0};
    Fixture rleIndex = pal8;
    rleIndex.compression = 1;
    rleIndex.pixels = {2, 5, 0, 1};
    Fixture rleRun = rleIndex;
    rleRun.pixels = {3, 0, 0, 1};  // three pixels in a row of two
    Fixture rleLiteral = rleIndex;
    rleLiteral.pixels = {0, 3, 0, 1, 0, 0, 0, 1};
    Fixture rleDelta = rleIndex;
    rleDelta.pixels = {0, 2, 0, 5, 0, 1};
    Fixture rleLines = rleIndex;
    rleLines.pixels = {0, 0, 0, 0, 0, 0, 0, 1};
    Fixture rleNoEnd = rleIndex;
    rleNoEnd.pixels = {2, 0, 0, 0, 2, 1, 0, 0};
    Fixture rle4Run = rleIndex;
    rle4Run.bits = 4;
    rle4Run.compression = 2;
    rle4Run.pixels = {3, 0x10, 0, 1};
    Fixture unknownHeader = twoByTwo24();
    unknownHeader.infoSize = 64;
    Fixture mismatch = twoByTwo24();
    mismatch.compression = 1;  // RLE8 on 24-bit pixels
    struct Case {
        Fixture fixture;
        const char* text;
    };
    for (const Case& c : {Case{overflow, "Image too large: 65536 x 65536"}, Case{huge, "Image too large"},
                          Case{beyondLimit, "exceeds the pixel limit"},
                          Case{longData, "Pixel data larger than the bytes present"},
                          Case{pal8, "Palette index 2 beyond the 2-entry colour table"},
                          Case{pal4, "Palette index 15 beyond"}, Case{rleIndex, "Palette index 5"},
                          Case{rleRun, "RLE data runs past the image"},
                          Case{rleLiteral, "RLE data runs past the image"},
                          Case{rleDelta, "RLE delta moves past the image"},
                          Case{rleLines, "RLE data runs past the image"},
                          Case{rleNoEnd, "ends before its end-of-bitmap marker"},
                          Case{rle4Run, "RLE data runs past the image"},
                          Case{unknownHeader, "Unsupported information header size 64"},
                          Case{mismatch, "does not fit 24 bits per pixel"}}) {
        expectRefused(build(c.fixture), c.text);
    }
}

TEST(BmpFaults, OffsetsOutsideTheDataAreRefused) {
    Bytes inside = build(twoByTwo24());
    put32(inside, 10, 20);
    expectRefused(inside, "Pixel data offset 20 lies outside");
    Bytes past = build(twoByTwo24());
    put32(past, 10, 1000);
    expectRefused(past, "Pixel data offset 1000 lies outside");
}

TEST(BmpFaults, TheHeaderChecksKeepTheirMessages) {
    Fixture topDown = twoByTwo24();
    topDown.height = -2;
    expectRefused(build(topDown), "<QxBMPImage::qxLoadImage()> Unknown File Format. Size, width, and height must be "
                                  "postive values.");
    Fixture jpeg = twoByTwo24();
    jpeg.compression = 4;
    expectRefused(build(jpeg), "Unknown BMP Compression Method.  Possible compression types are 0-3.");
    Fixture twoBits = twoByTwo24();
    twoBits.bits = 2;
    EXPECT_EQ(loadBothWays(build(twoBits)), 11);
}

TEST(BmpFaults, EveryTruncationIsCode4FromFileAndMemory) {
    // Each prefix of valid files, headers and table included, padding of the
    // last row too.
    Fixture pal8;
    pal8.width = 3;
    pal8.height = 2;
    pal8.bits = 8;
    pal8.coloursUsed = 3;
    pal8.table = {kRed, kGreen, kBlue};
    pal8.pixels = {0, 1, 2, 0, 2, 1, 0, 0};
    Fixture rle = pal8;
    rle.compression = 1;
    rle.pixels = {3, 1, 0, 0, 0, 3, 2, 1, 0, 0, 0, 1};
    for (const Bytes& whole : {build(pal8), build(rle), build(twoByTwo24())}) {
        for (size_t n = 0; n < whole.size(); ++n) {
            const int32_t code = loadBothWays(Bytes(whole.begin(), whole.begin() + n));
            ASSERT_EQ(code, 4) << n << " of " << whole.size();
        }
        EXPECT_EQ(loadBothWays(whole), -1);
    }
    EXPECT_QX_CODE(bmp().qxLoadImage(nullptr, 100), 4);
}

TEST(BmpDecode, HeaderLinesAreLoggedBeforeAnyPixel) {
    const Bytes bytes = build(twoByTwo24());
    QxTestStdoutCapture capture;
    bmp().qxLoadImage(bytes.data(), sizeOf(bytes));
    const std::string log = capture.qxTake();
    const char* lines[] = {"ID is: 19778, should be 19778\n", "File size is 70 bytes\n",
                           "Offset to image data is 54 bytes\n", "Image size = 2 x 2\n",
                           "Number of colour planes is 1\n", "Bits per pixel is 24\n", "Compression type is 0\n",
                           "infoheader.imagesize  is 16\n", "infoheader.xresolution is 2835\n",
                           "infoheader.yresolution is 2835\n", "Number of colours is 0\n",
                           "Number of required colours is 0\n"};
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << log;
        at = found;
    }
}

// ---------------------------------------------------------------------------
// Probe, pages, encoder

TEST(BmpHandler, ProbeAndSinglePageContract) {
    const Bytes bytes = build(twoByTwo24());
    EXPECT_TRUE(bmp().qxSupportImageFile(bytes.data(), 2));
    EXPECT_FALSE(bmp().qxSupportImageFile(bytes.data(), 1));
    EXPECT_FALSE(bmp().qxSupportImageFile(reinterpret_cast<const unsigned char*>("MB"), 2));
    const std::string dir = qxTestScratchDir();
    qxTestWriteFile(dir + "a.bmp", bytes);
    EXPECT_TRUE(bmp().qxSupportImageFile((dir + "a.bmp").c_str()));
    QxTestStdoutCapture capture;  // the failed open is logged at level 3
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { bmp().qxSupportImageFile((dir + "none.bmp").c_str()); }, &message), 2);
    EXPECT_NE(message.find("<QxBMPImage::qxSupportImageFile()> Can not open file!"), std::string::npos);
    const std::string log = capture.qxTake();
    EXPECT_NE(log.find("Can't open "), std::string::npos);
    EXPECT_NE(log.find(dir + "none.bmp"), std::string::npos);

    EXPECT_EQ(bmp().qxGetTotalPages(bytes.data(), sizeOf(bytes)), 1);
    EXPECT_EQ(bmp().qxLoadImageAtPage((dir + "a.bmp").c_str(), 1).qxGetWidth(), 2);
    EXPECT_QX_CODE(bmp().qxLoadImageAtPage(bytes.data(), sizeOf(bytes), 0), 15);
    EXPECT_EQ(qxTestCodeOf([&] { bmp().qxLoadImageAtPage((dir + "a.bmp").c_str(), 2); }, &message), 8);
    EXPECT_NE(message.find("<QxBMPImage::qxLoadImageAtPage()> Image only contain 1 pages. User requesting page 2."),
              std::string::npos);
    EXPECT_QX_CODE(bmp().qxLoadImage((dir + "none.bmp").c_str()), 2);

    // The registry finds the handler by extension and by content alone.
    const QxImageFactory& factory = *QxImageFactory::qxGetInstance();
    EXPECT_EQ(factory.qxFindImageObject((dir + "a.bmp").c_str()), &bmp());
    EXPECT_EQ(factory.qxFindImageObject(bytes.data(), sizeOf(bytes)), &bmp());
    qxTestWriteFile(dir + "misnamed.jpg", bytes);
    EXPECT_EQ(QxImage((dir + "misnamed.jpg").c_str()).qxGetWidth(), 2);
}

TEST(BmpEncode, GreyTableResolutionsAndMemoryMatchTheFile) {
    QxImage grey = qxTestGrey(3, 2, {0, 1, 2, 250, 251, 252});
    grey.qxSetXResolution(72.9f);
    grey.qxSetYResolution(72.9f);
    const std::string path = qxTestScratchDir() + "grey.bmp";
    bmp().qxSaveImage(path.c_str(), grey);
    const Bytes file = qxTestReadFile(path);
    ASSERT_EQ(file.size(), 14u + 40 + 1024 + 2 * 4);
    EXPECT_EQ(file[28], 8);                   // bits
    EXPECT_EQ(file[38] | file[39] << 8, 2870);  // 72.9 dpi in pixels per metre
    EXPECT_EQ(file[46] | file[47] << 8, 256);  // colours used
    for (int k : {0, 1, 128, 255}) {
        EXPECT_EQ(Bytes(file.begin() + 54 + 4 * k, file.begin() + 58 + 4 * k), Bytes(4, static_cast<unsigned char>(k)));
    }
    EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{250, 251, 252, 0, 0, 1, 2, 0}));

    int32_t count = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> memory(bmp().qxSaveImageToMem(count, grey), std::free);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(Bytes(memory.get(), memory.get() + count), file);

    QxImage back;
    ASSERT_EQ(loadBothWays(file, &back), -1);
    EXPECT_EQ(back.qxGetDepth(), 24);
    EXPECT_NEAR(back.qxGetXResolution(), 72.9f, 0.01f);
    EXPECT_EQ(rgbAt(back, 2, 1), "252,252,252");
}

TEST(BmpEncode, NothingToSaveIsRefused) {
    EXPECT_QX_CODE(bmp().qxSaveImage((qxTestScratchDir() + "x.bmp").c_str(), QxImage()), 5);
    int32_t count = 0;
    EXPECT_QX_CODE(bmp().qxSaveImageToMem(count, QxImage()), 5);
}

}  // namespace
