// JPEG 2000: equality with the reference decoder over colour, grey, tiled,
// 16-bit and sub-sampled files, both wrappings; hostile codestreams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxjp2image.h"
#include "imageio/qxloadoptions.h"
#include "qxreferencetools.h"
#include "qxtesthelpers.h"
#include "../qxtestsupport.h"

namespace {

// The decoder's 8-bit value of a sample of `precision` bits, as the handler
// documents it: a rounded shift for deeper samples.
uint16_t toEightBits(uint16_t v, int precision) {
    // Samples of 8 bits or fewer pass through unchanged. Deeper ones drop the extra low bits and
    // add the highest dropped bit to round. For precision 16, v 0x0180 gives 1 + 1 = 2, and v
    // 0xFFFF gives 255 + 1 = 256, which the min clamps to 255.
    if (precision <= 8) return v;
    const int shift = precision - 8;
    return static_cast<uint16_t>(std::min(255, (v >> shift) + ((v >> (shift - 1)) & 1)));
}

// One reference fixture. `depth` is the depth the loaded QxImage must report: 24 for colour, 8 for
// grey, including the 16-bit file. It also picks whether the reference decoder writes a PPM or a
// PGM.
struct ReferenceCase {
    const char* fixture;
    const char* what;
    int depth;
};

const ReferenceCase kReferenceCases[] = {
    {"colour_lossy.jp2", "JP2, RGB through the irreversible colour transform, lossy", 24},
    {"colour_tiled.j2k", "codestream, 32 x 32 tiles, three resolutions", 24},
    {"grey_lossless.j2k", "codestream, grey, reversible", 8},
    {"grey16.jp2", "JP2, 16-bit grey", 8},
    {"grey_sub.j2k", "codestream, grey sampled every second pixel and row", 8},
};

// Skips rather than fails where opj_decompress is not installed, so the comparison only runs on
// machines that have the tool.
TEST(Jp2Image, DecodesAsTheReferenceDecoder) {
    if (!qxTestHaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress not installed (package libopenjp2-tools)";
    for (const ReferenceCase& c : kReferenceCases) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + c.what);
        const std::string path = qxTestFixture(c.fixture);
        // The output extension decides which Netpbm format opj_decompress writes: PPM for the
        // three-channel cases, PGM for grey.
        const std::string out = qxTestScratchDir() + (c.depth == 24 ? "/ref.ppm" : "/ref.pgm");
        // -upsample makes opj_decompress bring sub-sampled components to full size, so
        // grey_sub.j2k is compared pixel for pixel at the full image size.
        ASSERT_TRUE(qxTestRunTool("opj_decompress -upsample -i '" + path + "' -o '" + out + "'"));
        QxTestNetpbm reference = qxTestReadNetpbm(out);
        // Recovers the sample precision from maxval, the smallest p with 2^p - 1 >= maxval. A
        // maxval of 255 gives 8, 4095 gives 12 and 65535 gives 16.
        int precision = 0;
        while ((1 << precision) - 1 < reference.maxval) ++precision;
        // Reduces the reference to 8 bits by the same rounded shift the handler is expected to
        // use, so 16-bit files compare exactly.
        for (uint16_t& v : reference.samples) v = toEightBits(v, precision);

        const QxImage image = QxImage(path.c_str());
        EXPECT_EQ(image.qxGetDepth(), c.depth);
        // An empty string from qxTestFirstDifference means every sample matched.
        EXPECT_EQ(qxTestFirstDifference(image, reference), "");
    }
}

// A caller that wants grey gets colour pages as grey rows made strip by
// strip: the bytes of converting the colour page.
TEST(Jp2Image, GreyWantedEqualsConvertingTheColourPage) {
    // grey_sub.j2k is already grey, so for it the expected image is the colour load itself rather
    // than a conversion.
    for (const char* name : {"colour_lossy.jp2", "colour_tiled.j2k", "grey_sub.j2k"}) {
        SCOPED_TRACE(name);
        const std::string path = qxTestFixture(name);
        const QxImage colour(path.c_str());
        const QxImage expected =
            colour.qxGetDepth() == 24 ? QxBitsPerPixelConverter::qxDownscaleColor2Gray(colour) : colour;
        QxLoadOptions options;
        options.grey = true;
        // The colour load above ran before this scope existed; only the load below sees `grey`
        // set.
        const QxLoadOptionsScope scope(options);
        const QxImage grey(path.c_str());
        ASSERT_EQ(grey.qxGetDepth(), 8);
        ASSERT_EQ(grey.qxGetWidth(), expected.qxGetWidth());
        ASSERT_EQ(grey.qxGetHeight(), expected.qxGetHeight());
        // Compares rowBytes * height bytes, so any row padding must match as well as the pixels.
        EXPECT_EQ(0, std::memcmp(grey.qxGetData(), expected.qxGetData(),
                                 static_cast<std::size_t>(grey.qxGetRowBytes()) * grey.qxGetHeight()));
    }
}

TEST(Jp2Image, FoundByContentAndExtensionFromFileAndMemory) {
    QxImageFactory* factory = QxImageFactory::qxGetInstance();
    for (const char* name : {"colour_lossy.jp2", "grey_lossless.j2k"}) {
        SCOPED_TRACE(name);
        const std::string path = qxTestFixture(name);
        const Bytes bytes = qxTestReadFile(path);
        // Lookup by path and lookup by buffer contents must both pick the JPEG 2000 handler for
        // both wrappings.
        EXPECT_EQ(factory->qxFindImageObject(path.c_str()), QxJP2Image::qxGetInstance());
        EXPECT_EQ(factory->qxFindImageObject(bytes.data(), static_cast<int32_t>(bytes.size())),
                  QxJP2Image::qxGetInstance());
        const QxImage fromFile(path.c_str());
        const QxImage fromMemory(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Checks that the buffer sizes agree first, so the memcmp below cannot read past the
        // smaller buffer.
        ASSERT_EQ(fromFile.qxGetRowBytes() * fromFile.qxGetHeight(), fromMemory.qxGetRowBytes() * fromMemory.qxGetHeight());
        EXPECT_EQ(0, std::memcmp(fromFile.qxGetData(), fromMemory.qxGetData(),
                                 std::size_t(fromFile.qxGetRowBytes()) * fromFile.qxGetHeight()));
        EXPECT_EQ(factory->qxGetTotalPages(path.c_str()), 1);
        // There is only one page, so asking for page 2 must end with code 8.
        EXPECT_QX_CODE(QxImage::qxLoadImageAtPage(path.c_str(), 2), 8);
    }
}

// Writes big-endian, high byte first, as codestream marker segments store their fields.
void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}
void put32(Bytes& out, uint32_t v) {
    // A 32-bit value is its high half, then its low half. For example, 0x80000000 becomes 80 00 00
    // 00.
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// A codestream whose main header declares width x height, one 8-bit grey
// component in one tile, and one empty tile part.
Bytes codestreamDeclaring(uint32_t width, uint32_t height) {
    // Starts with the start-of-codestream marker, followed by the SIZ marker whose fields follow
    // in standard order.
    Bytes out = {0xFF, 0x4F, 0xFF, 0x51};
    // Lsiz is 38 fixed bytes plus 3 per component: 38 + 3 = 41 for the single grey component.
    put16(out, 41);  // SIZ length for one component
    put16(out, 0);
    put32(out, width);
    put32(out, height);
    put32(out, 0);
    put32(out, 0);
    // Tile size equal to image size, with zero tile offsets, gives exactly one tile.
    put32(out, width);  // one tile
    put32(out, height);
    put32(out, 0);
    put32(out, 0);
    put16(out, 1);
    // Per-component bytes: 0x07 is precision minus one, meaning 8-bit unsigned, and both
    // sub-sampling factors are 1.
    out.insert(out.end(), {0x07, 0x01, 0x01});
    out.insert(out.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01});
    out.insert(out.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x40});
    out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    out.insert(out.end(), {0xFF, 0x93, 0xFF, 0xD9});
    return out;
}

// Malformed inputs each go through the handler's buffer load and must end in their listed
// exception code: 13 for declared sizes the handler refuses, 4 for damaged or truncated data.
TEST(Jp2Image, HostileInputsThrow) {
    const Bytes good = qxTestReadFile(qxTestFixture("colour_lossy.jp2"));
    const Bytes tiled = qxTestReadFile(qxTestFixture("colour_tiled.j2k"));
    // The first third of a valid JP2 file.
    const Bytes cut(good.begin(), good.begin() + good.size() / 3);
    // The first 60 bytes of the tiled codestream, which ends inside its main header.
    const Bytes headerOnly(tiled.begin(), tiled.begin() + 60);
    Bytes flipped = tiled;
    // Inverts every third byte from offset 5 up to offset 199, bounded by the file size, so the
    // main header is corrupted.
    for (std::size_t i = 5; i < 200 && i < flipped.size(); i += 3) flipped[i] = static_cast<unsigned char>(~flipped[i]);
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t code;
    };
    const Case cases[] = {
        {"declares 2^31 x 2^31", codestreamDeclaring(0x80000000u, 0x80000000u), 13},
        {"declares 20000 x 20000, past the default limit", codestreamDeclaring(20000, 20000), 13},
        {"JP2 cut to a third", cut, 4},
        {"codestream cut inside its header", headerOnly, 4},
        {"header bytes inverted", flipped, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        // Captures stdout for the length of each case so decoder messages do not reach the test
        // log; qxTake discards them.
        QxTestStdoutCapture quiet;
        const int32_t code = qxTestCodeOf(
            [&] { QxJP2Image::qxGetInstance()->qxLoadImage(c.bytes.data(), static_cast<int32_t>(c.bytes.size())); },
            &message);
        quiet.qxTake();
        EXPECT_EQ(code, c.code) << message;
    }
}

}  // namespace
