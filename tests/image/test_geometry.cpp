// Geometric transforms: sub-image, bilinear resize, rotation, flip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "image/qximage.h"

namespace {

using Bytes = std::vector<unsigned char>;

QxImage makeImage(int32_t width, int32_t height, int32_t depth, const Bytes& bytes) {
    // Allocates without filling, then copies in the given bytes. The list must hold rowBytes *
    // height bytes, padding included, for example 3 bytes per row for 20 binary pixels; the size
    // check is non-fatal.
    QxImage image = QxImage::qxCreateForOverwrite(width, height, depth);
    const std::size_t size = static_cast<std::size_t>(image.qxGetRowBytes()) * height;
    EXPECT_EQ(bytes.size(), size);
    std::memcpy(image.qxGetData(), bytes.data(), size);
    return image;
}

Bytes bytesOf(const QxImage& image) {
    const unsigned char* p = image.qxGetData();
    // Copies the whole buffer including row padding, so comparisons against it also fix the
    // padding bits.
    return Bytes(p, p + static_cast<std::size_t>(image.qxGetRowBytes()) * image.qxGetHeight());
}

// Deterministic pseudo-random bytes (no dependence on the library's RNG).
Bytes noise(std::size_t count, uint32_t seed) {
    Bytes out(count);
    for (auto& b : out) {
        // Steps a 32-bit linear congruential state, wrapping modulo 2^32, and keeps its top 8 bits
        // for each byte, so a seed always gives the same bytes.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return out;
}

bool bitAt(const QxImage& image, int32_t x, int32_t y) {
    // Binary rows are packed most significant bit first: pixel x is bit 7 - x % 8 of byte x / 8 in
    // its row.
    const unsigned char byte = image.qxGetData()[y * image.qxGetRowBytes() + x / 8];
    return (byte >> (7 - x % 8)) & 1;
}

// The bilinear formula per pixel, literally: divisions by the scale factor,
// products left to right, terms summed in order. A sample outside the
// source only ever has weight 0 and reads as 0.
Bytes referenceResize(const Bytes& src, int32_t w, int32_t h, int32_t nw, int32_t nh) {
    // Negative coordinates read 0, which happens only for a one-pixel-wide side. For w = 1 the
    // edge rule gives x0 = -1, x1 = 0 and x = 0, so that sample's weight x - x0 multiplies 0.
    auto P = [&](int32_t c, int32_t r) -> double {
        if (c < 0 || r < 0) return 0.0;
        return src[static_cast<std::size_t>(r) * w + c];
    };
    // The source coordinate is the destination index divided by these factors. For example, 2 to 4
    // columns gives sx = 2, so column 1 samples x = 0.5.
    const double sx = static_cast<double>(nw) / w;
    const double sy = static_cast<double>(nh) / h;
    Bytes out(static_cast<std::size_t>(nw) * nh);
    for (int32_t i = 0; i < nh; ++i) {
        for (int32_t j = 0; j < nw; ++j) {
            double y = i / sy;
            int32_t y0 = static_cast<int32_t>(std::floor(y));
            int32_t y1 = y0 + 1;
            double x = j / sx;
            int32_t x0 = static_cast<int32_t>(std::floor(x));
            int32_t x1 = x0 + 1;
            // When the right neighbour would lie past the last column, the pair moves to the last
            // two columns and x is pinned to w - 1, putting all the weight on x1. For w = 2 and nw
            // = 4, column 3 gives x = 1.5, so x1 = 2 triggers the rule and the value is P(1).
            if (x1 >= w) { x0 = w - 2; x1 = w - 1; x = w - 1; }
            if (y1 >= h) { y0 = h - 2; y1 = h - 1; y = h - 1; }
            const double value = P(x0, y0) * (x1 - x) * (y1 - y) + P(x1, y0) * (x - x0) * (y1 - y) +
                                 P(x0, y1) * (x1 - x) * (y - y0) + P(x1, y1) * (x - x0) * (y - y0);
            // Adds a half and floors, so an exact half rounds up: halfway between 0 and 255 is
            // 127.5, which gives 128. Values above 255 are capped.
            const double rounded = std::floor(value + 0.5);
            out[static_cast<std::size_t>(i) * nw + j] =
                static_cast<unsigned char>(rounded > 255 ? 255 : rounded);
        }
    }
    return out;
}

void expectThrows(const std::function<void()>& call, int32_t code, const std::string& text) {
    // Requires a QxException whose code matches, whose message starts with the "qximage:" file
    // prefix, and whose message ends with text. If nothing is thrown, a non-fatal failure is added
    // instead.
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), code) << e.what();
        const std::string message = e.what();
        // rfind with start position 0 can only match at the beginning, so this is a prefix test.
        EXPECT_EQ(message.rfind("qximage:", 0), 0u) << message;
        ASSERT_GE(message.size(), text.size());
        EXPECT_EQ(message.substr(message.size() - text.size()), text);
    }
}

// Every rejected sub-image rectangle, from either entry point, must end with this text.
const char kBounds[] = "Out Of Bounds!! Sub-image must have coordinates within the larger image";

// ---- resize -----------------------------------------------------------------

struct ResizeCase {
    const char* what;
    int32_t w, h;
    Bytes src;
    int32_t nw, nh;
    Bytes expected;
};

TEST(QxResizeByteImage, KnownRows) {
    // In the first case sx = 2, so column 1 samples x = 0.5 and gives 50, while column 3 samples
    // 1.5, falls under the edge rule and gives 100. When shrinking 4 to 2, column 1 samples x = 2
    // and gives 30 exactly, with no average of its neighbours. For the single column, sy = 5/3, so
    // row 1 samples y = 0.6 and gives 10 + 0.6 * 10 = 16.
    const ResizeCase cases[] = {
        {"enlarge 2x2 to 4x2", 2, 2, {0, 100, 0, 100}, 4, 2, {0, 50, 100, 100, 0, 50, 100, 100}},
        {"shrink samples without averaging", 4, 2, {10, 20, 30, 40, 10, 20, 30, 40}, 2, 2, {10, 30, 10, 30}},
        {"halfway rounds up", 2, 1, {0, 255}, 4, 1, {0, 128, 255, 255}},
        {"single column: rows interpolated", 1, 3, {10, 20, 30}, 2, 5,
         {10, 10, 16, 16, 22, 22, 28, 28, 30, 30}},
        {"single row: columns interpolated", 3, 1, {10, 20, 30}, 5, 2,
         {10, 16, 22, 28, 30, 10, 16, 22, 28, 30}},
        {"single pixel", 1, 1, {77}, 3, 2, {77, 77, 77, 77, 77, 77}},
    };
    for (const ResizeCase& c : cases) {
        const QxImage out = makeImage(c.w, c.h, 8, c.src).qxResizeByteImage(c.nw, c.nh);
        EXPECT_EQ(out.qxGetWidth(), c.nw) << c.what;
        EXPECT_EQ(out.qxGetHeight(), c.nh) << c.what;
        EXPECT_EQ(bytesOf(out), c.expected) << c.what;
    }
}

TEST(QxResizeByteImage, SameSizeIsIdentity) {
    // With equal sizes every sample falls on a source pixel with weight 1, so the bytes must match
    // exactly.
    const Bytes src = noise(7 * 5, 3);
    EXPECT_EQ(bytesOf(makeImage(7, 5, 8, src).qxResizeByteImage(7, 5)), src);
}

// Independent check of the last bit: the fast path must give exactly the
// bytes of the per-pixel formula, including odd factors whose divisions are
// not exact binary fractions.
TEST(QxResizeByteImage, MatchesPlainFormulaBitForBit) {
    // The sizes cover large and odd downscales, upscales, one-row and one-column sources, an
    // identity, and a collapse to one pixel, each with its own noise seed.
    struct Size { int32_t w, h, nw, nh; uint32_t seed; };
    const Size sizes[] = {
        {2480, 3508, 256, 256, 1}, {256, 256, 97, 131, 2}, {7, 7, 3, 3, 3}, {3, 3, 7, 7, 4},
        {13, 11, 40, 9, 5},  // one byte differs if i * H / H' replaces i / sy
        {2, 2, 9, 20, 1},    // one byte differs if the y weight is multiplied first
        {1, 6, 5, 17, 6},    {9, 1, 4, 3, 7},    {5, 8, 5, 8, 8},  {300, 20, 1, 1, 9}};
    for (const Size& s : sizes) {
        const Bytes src = noise(static_cast<std::size_t>(s.w) * s.h, s.seed);
        const QxImage out = makeImage(s.w, s.h, 8, src).qxResizeByteImage(s.nw, s.nh);
        EXPECT_EQ(bytesOf(out), referenceResize(src, s.w, s.h, s.nw, s.nh))
            << s.w << "x" << s.h << " -> " << s.nw << "x" << s.nh;
    }
}

TEST(QxResizeImage, FactorTruncatesTheNewSize) {
    const QxImage src = makeImage(3, 3, 8, noise(9, 5));
    // 3 * 0.5 = 1.5 truncates to 1 x 1, which samples source pixel 0.
    const QxImage half = src.qxResizeImage(0.5);
    EXPECT_EQ(half.qxGetWidth(), 1);
    EXPECT_EQ(half.qxGetHeight(), 1);
    EXPECT_EQ(half.qxGetData()[0], src.qxGetData()[0]);
    // 3 * 0.3 = 0.9 truncates to 0, so it is the size check that fails, not the factor check.
    expectThrows([&] { src.qxResizeImage(0.3); }, 11, "not supported Size <= 0");
    // NaN is rejected like 0 and negative factors, so the factor check must treat NaN as not
    // positive.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        expectThrows([&] { src.qxResizeImage(bad); }, 11,
                     "<QxImage::qxResizeImage()> not supported factor <= 0");
    }
    // A factor of 1e12 passes the factor check but fails allocation with code 13.
    expectThrows([&] { src.qxResizeImage(1e12); }, 13, "Error Allocating Image Data memory");
    // The result is held to the pixel limit before any table is built for it.
    std::string message;
    try {
        (void)src.qxResizeImage(99999999, 99999999);
    } catch (const QxException& e) {
        message = e.qxGetMessage();
    }
    EXPECT_NE(message.find("99999999 x 99999999 (9999999800000001 pixels) exceeds the pixel limit of 268435456"),
              std::string::npos)
        << message;
    // The pixel limit is process-wide, so it is saved and restored for later tests that expect
    // 268435456.
    const uint64_t saved = qxGetMaxImagePixels();
    qxSetMaxImagePixels(100);
    // 11 * 10 = 110 exceeds 100 for both entry points, while exactly 100 pixels is accepted, so
    // the limit is inclusive.
    expectThrows([&] { src.qxResizeImage(11, 10); }, 13, "exceeds the pixel limit of 100 pixels");
    expectThrows([&] { src.qxResizeByteImage(10, 11); }, 13, "exceeds the pixel limit of 100 pixels");
    EXPECT_EQ(src.qxResizeImage(10, 10).qxGetWidth(), 10);
    qxSetMaxImagePixels(saved);
}

// A binary pixel is white exactly when its interpolated grey is >= 128: pixel
// 63 of [black, white] stretched to 253 interpolates to 127 and stays black
// (a plain threshold at 127 would make it white).
TEST(QxResizeImage, BinaryRoundsAt128AndKeepsResolution) {
    // 0x40 is 0100 0000: pixel 0 is bit 0 (black) and pixel 1 is bit 1 (white).
    QxImage src = makeImage(2, 1, 1, {0x40});  // black, white
    src.qxSetXResolution(300.0f);
    src.qxSetYResolution(200.0f);
    const QxImage grey = makeImage(2, 1, 8, {0, 255}).qxResizeByteImage(253, 1);
    ASSERT_EQ(grey.qxGetData()[63], 127);

    const QxImage out = src.qxResizeImage(253, 1);
    ASSERT_EQ(out.qxGetDepth(), 1);
    for (int32_t x = 0; x < 253; ++x) {
        // Each result bit must be set exactly where the grey resize of the same pixels gives 128
        // or more.
        EXPECT_EQ(bitAt(out, x, 0), grey.qxGetData()[x] >= 128) << "column " << x;
    }
    EXPECT_EQ(out.qxGetXResolution(), 300.0f);
    EXPECT_EQ(out.qxGetYResolution(), 200.0f);
    // Halfway between black and white is white.
    const QxImage wide = src.qxResizeImage(4, 1);
    // Stretching 2 to 4 gives grey 0, 128, 255, 255, so the bits are 0111, which is the high
    // nibble 0x7.
    EXPECT_EQ(bytesOf(wide)[0] & 0xF0, 0x70);
}

TEST(QxResizeImage, ColourIsResizedPlaneByPlane) {
    // The two pixels are (0, 100, 255) and (200, 0, 255). Column 1 samples halfway and gives (100,
    // 50, 255); columns 2 and 3 fall under the edge rule and copy pixel 1.
    QxImage src = makeImage(2, 1, 24, {0, 100, 255, 200, 0, 255});
    src.qxSetXResolution(300.0f);
    const QxImage out = src.qxResizeImage(4, 1);
    ASSERT_EQ(out.qxGetDepth(), 24);
    EXPECT_EQ(bytesOf(out), (Bytes{0, 100, 255, 100, 50, 255, 200, 0, 255, 200, 0, 255}));
    // Unlike the binary path, the colour result does not keep the source resolution.
    EXPECT_EQ(out.qxGetXResolution(), 0.0f);
}

// ---- sub-image --------------------------------------------------------------

TEST(QxSubImage, ByteRectangleUpToTheEdges) {
    // A rectangle ending exactly at the right and bottom edges is accepted. The grey result keeps
    // resolution but its marker reads 0.
    QxImage src = makeImage(4, 3, 8, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    src.qxSetXResolution(300.0f);
    src.qxSetYResolution(150.0f);
    src.qxSetMarker(9);
    const QxImage out = src.qxSubImage(1, 1, 3, 2);  // ends exactly at the right and bottom edge
    EXPECT_EQ(out.qxGetWidth(), 3);
    EXPECT_EQ(out.qxGetHeight(), 2);
    EXPECT_EQ(bytesOf(out), (Bytes{11, 12, 13, 21, 22, 23}));
    EXPECT_EQ(out.qxGetXResolution(), 300.0f);
    EXPECT_EQ(out.qxGetYResolution(), 150.0f);
    EXPECT_EQ(out.qxGetMarker(), 0);
    EXPECT_EQ(bytesOf(src.qxSubByteImage(0, 2, 2, 1)), (Bytes{20, 21}));
}

TEST(QxSubImage, ColourKeepsFormatAndMarker) {
    // Colour sub-images, unlike grey ones, carry the format and marker over along with resolution.
    QxImage src = makeImage(2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    src.qxSetFormat(QX_COLOR);
    src.qxSetMarker(4);
    src.qxSetXResolution(72.0f);
    const QxImage out = src.qxSubImage(1, 0, 1, 2);
    EXPECT_EQ(bytesOf(out), (Bytes{4, 5, 6, 10, 11, 12}));
    EXPECT_EQ(out.qxGetFormat(), QX_COLOR);
    EXPECT_EQ(out.qxGetMarker(), 4);
    EXPECT_EQ(out.qxGetXResolution(), 72.0f);
}

// Result byte n holds the source bits from x + 8n on; the result's padding
// bits carry the source bits after the rectangle, or 0 past the source row.
TEST(QxSubImage, BinaryBitsShiftedToTheFirstBit) {
    // 20 pixels wide, rows of three bytes; the last four bits are padding.
    QxImage src = makeImage(20, 2, 1, {0xB5, 0x3C, 0xE7, 0x0F, 0xF0, 0x5A});
    // Binary results keep both the binary format and the marker for every case.
    src.qxSetFormat(QX_BINARY);
    src.qxSetMarker(2);
    struct Case { int32_t x, width; Bytes expected; };
    const Case cases[] = {
        {3, 5, {0xA9, 0x7F}},               // row 0: 1011 0101 0011 from bit 3: 1010 1001
        {3, 12, {0xA9, 0xE7, 0x7F, 0x82}},
        {8, 12, {0x3C, 0xE7, 0xF0, 0x5A}},  // byte aligned: a plain copy
        {13, 7, {0x9C, 0x0B}},              // padding bits 20..23 come from the source row
        {17, 3, {0xCE, 0xB4}},              // bit 24 is past the source row and reads 0
    };
    for (const Case& c : cases) {
        const QxImage out = src.qxSubImage(c.x, 0, c.width, 2);
        EXPECT_EQ(bytesOf(out), c.expected) << "x = " << c.x << ", width = " << c.width;
        EXPECT_EQ(out.qxGetFormat(), QX_BINARY);
        EXPECT_EQ(out.qxGetMarker(), 2);
    }
}

TEST(QxSubImage, BadRectanglesThrowOutOfBounds) {
    const QxImage grey = makeImage(4, 3, 8, noise(12, 7));
    struct Rect { int32_t x, y, w, h; };
    // Rejected rectangles: overrunning the width or height, a negative origin, zero width or
    // height, a negative width, and 1 + INT32_MAX, which only an overflow-aware bound check
    // rejects. Each gives code 7 from both entry points.
    const Rect bad[] = {{1, 0, 4, 1}, {0, 1, 1, 3}, {-1, 0, 1, 1}, {0, -1, 1, 1},
                        {0, 0, 0, 1}, {0, 0, 1, 0}, {2, 0, -1, 1}, {1, 0, INT32_MAX, 1}};
    for (const Rect& r : bad) {
        expectThrows([&] { grey.qxSubImage(r.x, r.y, r.w, r.h); }, 7, kBounds);
        expectThrows([&] { grey.qxSubByteImage(r.x, r.y, r.w, r.h); }, 7, kBounds);
    }
    // The depth is examined after the rectangle.
    QxImageHead head;
    head.width = 4;
    head.height = 4;
    head.depth = 4;
    // The head describes a 4-bit image of 4 x 4, which no sub-image path supports, so it can show
    // which check comes first.
    const QxImage odd(new unsigned char[16], head);
    expectThrows([&] { odd.qxSubImage(0, 0, 5, 1); }, 7, kBounds);
    expectThrows([&] { odd.qxSubImage(0, 0, 1, 1); }, 11,
                 "QxImage::SubImage() only supports 1, 8, and 24 bits");
}

// ---- rotation ---------------------------------------------------------------

TEST(QxRotatePoint, RoundsAfterAddingAHalf) {
    // The image is empty; rotating a point uses no pixel data.
    const QxImage any;
    struct Case { int32_t x, y; double angle; int32_t tx, ty; };
    const Case cases[] = {
        {1, 0, 0.0, 2, 1},        // floor(v + 1.0)
        {-2, -2, 0.0, -1, -1},
        {1, 0, 3.14159265359 / 2, 0, 2},  // cos is -1e-13 here: floor(1 - 1e-13) = 0
        {2, 0, 3.14159265359 / 4, 2, 2},  // (1.414, 1.414) -> floor(2.414)
    };
    for (const Case& c : cases) {
        QxPoint t;
        any.qxRotatePoint(QxPoint(c.x, c.y), t, c.angle);
        EXPECT_EQ(t.x, c.tx) << c.x << "," << c.y << " by " << c.angle;
        EXPECT_EQ(t.y, c.ty) << c.x << "," << c.y << " by " << c.angle;
    }
}

// Rotating by 0 widens the box by one: the extra column and row are the last
// ones for an even side, the first ones for an odd side.
TEST(QxRotateByteImage, ZeroDegreesWidensByOneWhiteLine) {
    struct Case { int32_t side, offset; };
    // Side 4 puts the source at offset 0, leaving a white last column and row; side 3 puts it at
    // offset 1, leaving a white first column and row.
    for (const Case c : {Case{4, 0}, Case{3, 1}}) {
        const Bytes src = noise(static_cast<std::size_t>(c.side) * c.side, 11);
        const QxImage out = makeImage(c.side, c.side, 8, src).qxRotateByteImage(0.0);
        ASSERT_EQ(out.qxGetWidth(), c.side + 1);
        ASSERT_EQ(out.qxGetHeight(), c.side + 1);
        // Starts fully white (255), the value every uncovered result pixel takes.
        Bytes expected(static_cast<std::size_t>(c.side + 1) * (c.side + 1), 255);
        for (int32_t y = 0; y < c.side; ++y) {
            for (int32_t x = 0; x < c.side; ++x) {
                expected[(y + c.offset) * (c.side + 1) + x + c.offset] = src[y * c.side + x];
            }
        }
        EXPECT_EQ(bytesOf(out), expected) << "side " << c.side;
    }
}

// With the 12-digit pi, cos is about -1e-13 rather than 0, so sample rows
// that should be whole numbers fall just below them and the nearest-neighbour
// pick is not a clean transpose: pixel 0 is lost and pixel 5 lands apart.
TEST(QxRotateByteImage, QuarterTurn) {
    const QxImage out = makeImage(3, 2, 8, {0, 1, 2, 3, 4, 5}).qxRotateByteImage(90.0);
    // A 3 x 2 source turned 90 degrees gets a 4 x 5 box, one wider in each direction than the
    // plain transpose.
    ASSERT_EQ(out.qxGetWidth(), 4);
    ASSERT_EQ(out.qxGetHeight(), 5);
    EXPECT_EQ(bytesOf(out), (Bytes{255, 255, 255, 255,
                                   255, 255, 3, 255,
                                   255, 255, 4, 1,
                                   255, 5, 2, 255,
                                   255, 255, 255, 255}));
}

// Result pixel (3, 2) of a 2 x 2 image turned by +-1 degree samples xs just
// under 2 = W: its column rounds to W. On row 0 (+1 degree) the flat index
// lands on the first pixel of row 1; on the last row (-1 degree) it is past
// the image and the pixel stays white.
TEST(QxRotateByteImage, ColumnRoundingToWidthWrapsToTheNextRow) {
    const QxImage src = makeImage(2, 2, 8, {10, 11, 12, 13});
    struct Case { double angle; Bytes expected; };
    const Case cases[] = {
        {1.0, {255, 255, 255, 255, 255, 255, 11, 255, 255, 12, 13, 12, 255, 255, 13, 255}},
        {-1.0, {255, 255, 255, 255, 255, 255, 11, 255, 255, 10, 13, 255, 255, 255, 13, 255}},
    };
    for (const Case& c : cases) {
        // Both angles give a 4 x 4 box for the 2 x 2 source.
        const QxImage out = src.qxRotateByteImage(c.angle);
        ASSERT_EQ(out.qxGetWidth(), 4);
        EXPECT_EQ(bytesOf(out), c.expected) << c.angle << " degrees";
    }
}

TEST(QxRotateImage, BinaryAndColourFollowTheGreyWorker) {
    // Binary 4 x 2 by 0 degrees: black pixels stay black, the new column and row are white.
    const QxImage bin = makeImage(4, 2, 1, {0x50, 0xA0}).qxRotateImage(0.0);
    ASSERT_EQ(bin.qxGetDepth(), 1);
    ASSERT_EQ(bin.qxGetWidth(), 5);
    ASSERT_EQ(bin.qxGetHeight(), 3);
    const int expected[3][5] = {{0, 1, 0, 1, 1}, {1, 0, 1, 0, 1}, {1, 1, 1, 1, 1}};
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(bitAt(bin, x, y), expected[y][x] == 1) << x << "," << y;
    }
    // Each colour channel follows the grey layout: the 2 x 2 source sits at offset 0 and each
    // uncovered pixel is a white 255, 255, 255 triple.
    const QxImage colour = makeImage(2, 2, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).qxRotateImage(0.0);
    ASSERT_EQ(colour.qxGetDepth(), 24);
    EXPECT_EQ(bytesOf(colour), (Bytes{1, 2, 3, 4, 5, 6, 255, 255, 255,
                                      7, 8, 9, 10, 11, 12, 255, 255, 255,
                                      255, 255, 255, 255, 255, 255, 255, 255, 255}));
}

// ---- flip -------------------------------------------------------------------

TEST(QxFlipImage, BinaryMirrorIsExactForEveryPadding) {
    // Widths cover padding of 7, 1, 0, 6, 3, 0 and 7 bits, so every bit shift in the mirror is
    // exercised.
    for (int32_t width : {1, 7, 8, 10, 13, 16, 17}) {
        const int32_t rowBytes = (width + 7) / 8;
        Bytes raw = noise(static_cast<std::size_t>(rowBytes) * 3, static_cast<uint32_t>(width));
        for (std::size_t k = 0; k < raw.size(); k += 5) raw[k] = 0xFF;  // the byte the flip skips
        const QxImage src = makeImage(width, 3, 1, raw);
        const QxImage once = src.qxFlipImage(1);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                ASSERT_EQ(bitAt(once, x, y), bitAt(src, width - 1 - x, y)) << width << ": " << x << "," << y;
            }
            // Result padding bits must read 0 even though the source padding holds noise and some
            // 0xFF bytes.
            for (int32_t x = width; x < 8 * rowBytes; ++x) EXPECT_FALSE(bitAt(once, x, y)) << "padding";
        }
        // Flipping twice must restore every pixel bit.
        const QxImage twice = once.qxFlipImage(1);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < width; ++x) ASSERT_EQ(bitAt(twice, x, y), bitAt(src, x, y)) << width;
        }
    }
}

TEST(QxFlipImage, UpsideDownAndKeepsHeaderAndTags) {
    // A 10-pixel binary row takes 2 bytes, so mode 2 swaps whole 2-byte rows. Resolution, marker
    // and tag all survive.
    QxImage bin = makeImage(10, 3, 1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    bin.qxSetXResolution(300.0f);
    bin.qxSetMarker(5);
    bin.qxSetTag("scanner", "flatbed", true);
    const QxImage out = bin.qxFlipImage(2);
    EXPECT_EQ(bytesOf(out), (Bytes{0x05, 0x06, 0x03, 0x04, 0x01, 0x02}));
    EXPECT_EQ(out.qxGetXResolution(), 300.0f);
    EXPECT_EQ(out.qxGetMarker(), 5);
    EXPECT_EQ(out.qxGetTag("scanner"), "flatbed");

    QxImage grey = makeImage(3, 2, 8, {1, 2, 3, 4, 5, 6});
    grey.qxSetYResolution(150.0f);
    grey.qxSetTag("scanner", "flatbed", true);
    // Both entry points mirror each grey row with mode 1 and keep the header and tags.
    for (const QxImage& g : {grey.qxFlipByteImage(1), grey.qxFlipImage(1)}) {
        EXPECT_EQ(bytesOf(g), (Bytes{3, 2, 1, 6, 5, 4}));
        EXPECT_EQ(g.qxGetYResolution(), 150.0f);
        EXPECT_EQ(g.qxGetTag("scanner"), "flatbed");
    }
    EXPECT_EQ(bytesOf(grey.qxFlipByteImage(2)), (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(QxFlipImage, ColourIsMirroredPerPlaneWithoutTheHeader) {
    // Mode 1 mirrors whole 3-byte pixels, not single bytes. Unlike the grey and binary paths, the
    // colour result loses resolution and tags.
    QxImage colour = makeImage(2, 1, 24, {1, 2, 3, 4, 5, 6});
    colour.qxSetXResolution(300.0f);
    colour.qxSetTag("scanner", "flatbed", true);
    const QxImage out = colour.qxFlipImage(1);
    EXPECT_EQ(bytesOf(out), (Bytes{4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(out.qxGetXResolution(), 0.0f);
    EXPECT_EQ(out.qxGetTag("scanner"), "");
}

// ---- errors -----------------------------------------------------------------

TEST(QxGeometry, ErrorsCarryCodeAndText) {
    const QxImage none;
    const QxImage grey = makeImage(2, 2, 8, {1, 2, 3, 4});
    const QxImage bin = makeImage(8, 1, 1, {0xAA});
    const QxImage colour = makeImage(1, 1, 24, {1, 2, 3});
    QxImageHead head;
    head.width = 2;
    head.height = 2;
    head.depth = 4;
    // A 2 x 2 head with depth 4 triggers the unsupported-depth branch of each operation.
    const QxImage odd(new unsigned char[4], head);
    const char kNull[] = "Image Data is NULL!";
    const char kNotYet[] = "<QxImage::qxFlipByteImage()> Not Yet Implemented!";
    struct Case { const char* what; std::function<void()> call; int32_t code; std::string text; };
    // Missing data gives code 5 throughout. Unsupported size, depth or format gives 11, and a
    // grey-only sub-image on colour gives 7. The "size before depth" case shows a zero width is
    // reported before the colour format is. Flip modes 0 and 3 give code 3 for binary, grey and
    // colour alike.
    const Case cases[] = {
        {"sub, no data", [&] { none.qxSubImage(0, 0, 1, 1); }, 5, kNull},
        {"sub byte, no data", [&] { none.qxSubByteImage(0, 0, 1, 1); }, 5, kNull},
        {"sub byte, not grey", [&] { colour.qxSubByteImage(0, 0, 1, 1); }, 7,
         " A QX_BYTE image expected in QxImage::qxDownscaleGray2Binary_global!"},
        {"resize, no data", [&] { none.qxResizeImage(2, 2); }, 5, kNull},
        {"resize, zero width", [&] { grey.qxResizeImage(0, 2); }, 11, "not supported Size <= 0"},
        {"resize, negative height", [&] { bin.qxResizeImage(2, -1); }, 11, "not supported Size <= 0"},
        {"resize, depth 4", [&] { odd.qxResizeImage(2, 2); }, 11,
         "QxImage::ResizeImage() only supports 1, 8, and 24 bits"},
        {"resize byte, no data", [&] { none.qxResizeByteImage(2, 2); }, 5, kNull},
        {"resize byte, size before depth", [&] { colour.qxResizeByteImage(0, 2); }, 11,
         "not supported Size <= 0"},
        {"resize byte, colour", [&] { colour.qxResizeByteImage(2, 2); }, 11,
         "not supported format in QxImage::qxResizeByteImage"},
        {"rotate, no data", [&] { none.qxRotateImage(10); }, 5,
         "<QxImage::qxRotateImage()> Image Data is NULL!"},
        {"rotate, depth 4", [&] { odd.qxRotateImage(10); }, 11,
         "<QxImage::qxRotateImage()> only supports 1, 8, and 24 bits"},
        {"rotate byte, no data", [&] { none.qxRotateByteImage(10); }, 5,
         "<QxImage::qxRotateByteImage()> Image Data is NULL!"},
        {"rotate byte, binary", [&] { bin.qxRotateByteImage(10); }, 11,
         "<QxImage::qxRotateByteImage()> Not a supported format in QxImage::qxResizeByteImage"},
        {"flip, no data", [&] { none.qxFlipImage(1); }, 5, "<QxImage::qxFlipImage()> Image Data is NULL!"},
        {"flip, depth 4", [&] { odd.qxFlipImage(1); }, 11,
         "<QxImage::qxFlipImage()> QxImage::qxFlipImage() Unknow Image format. Only supports 1, 8 and 24 bit images"},
        {"flip byte, no data", [&] { none.qxFlipByteImage(1); }, 5,
         "<QxImage::qxFlipByteImage()> Image Data is NULL!"},
        {"flip byte, binary", [&] { bin.qxFlipByteImage(1); }, 11,
         "<QxImage::qxFlipByteImage()> not supported format in QxImage::qxFLIPByteImage"},
        {"flip 3, binary", [&] { bin.qxFlipImage(3); }, 3, kNotYet},
        {"flip 0, grey", [&] { grey.qxFlipImage(0); }, 3, kNotYet},
        {"flip 3, colour", [&] { colour.qxFlipImage(3); }, 3, kNotYet},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, since the cases share one call site.
        SCOPED_TRACE(c.what);
        expectThrows(c.call, c.code, c.text);
    }
}

}  // namespace
