// WebP: equality with the reference decoder (lossy, lossless, alpha dropped
// or composited onto white), animations, and files whose sizes lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxwebpimage.h"
#include "qxreferencetools.h"
#include "qxtesthelpers.h"
#include "../qxtestsupport.h"

namespace {

// The options scope is built before the load and lives until the return, so the load runs with
// flattenAlpha set as asked.
QxImage loadWith(const std::string& path, bool flatten) {
    QxLoadOptions options;
    options.flattenAlpha = flatten;
    const QxLoadOptionsScope scope(options);
    return QxImage(path.c_str());
}

// The reference decoder's RGBA output composited onto white by the rule the
// load options document: (c*a + 255*(255-a) + 127) / 255.
QxTestNetpbm flattened(const QxTestNetpbm& rgba) {
    // One RGB sample per channel with maxval 255. For c=0 and a=128: (0 + 255*127 + 127) / 255 =
    // 32512 / 255 = 127. With a=255 the result is c itself, because the added 127 is less than
    // 255.
    QxTestNetpbm out{rgba.width, rgba.height, 3, 255, {}};
    // Steps four samples per pixel; the i + 3 bound drops a trailing partial pixel rather than
    // reading past the end.
    for (std::size_t i = 0; i + 3 < rgba.samples.size(); i += 4) {
        const unsigned a = rgba.samples[i + 3];
        for (int c = 0; c < 3; ++c) out.samples.push_back(static_cast<uint16_t>((rgba.samples[i + c] * a + 255 * (255 - a) + 127) / 255));
    }
    return out;
}

TEST(WebPImage, DecodesAsTheReferenceDecoder) {
    if (!qxTestHaveTool("dwebp")) GTEST_SKIP() << "dwebp not installed (package webp)";
    for (const char* name : {"colour_lossy.webp", "grey_lossless.webp", "alpha_lossless.webp", "alpha_lossy.webp"}) {
        SCOPED_TRACE(name);
        const std::string path = qxTestFixture(name);
        const std::string dir = qxTestScratchDir();
        // The PPM reference is RGB with alpha dropped, and the PAM one keeps alpha as RGBA; paths
        // are put in single quotes for the shell.
        ASSERT_TRUE(qxTestRunTool("dwebp '" + path + "' -ppm -o '" + dir + "/ref.ppm'"));
        ASSERT_TRUE(qxTestRunTool("dwebp '" + path + "' -pam -o '" + dir + "/ref.pam'"));
        // Alpha dropped (the library's default) and composited onto white.
        EXPECT_EQ(qxTestFirstDifference(loadWith(path, false), qxTestReadNetpbm(dir + "/ref.ppm")), "");
        // Flattening is checked against the PAM output composited by flattened above.
        EXPECT_EQ(qxTestFirstDifference(loadWith(path, true), flattened(qxTestReadNetpbm(dir + "/ref.pam"))), "");
    }
}

TEST(WebPImage, FoundByContentAndExtensionFromFileAndMemory) {
    const std::string path = qxTestFixture("alpha_lossy.webp");
    const Bytes bytes = qxTestReadFile(path);
    const auto count = static_cast<int32_t>(bytes.size());
    QxImageFactory* factory = QxImageFactory::qxGetInstance();
    // The handler must be found both from the path and from the raw bytes, and the two loads must
    // then give the same buffer.
    EXPECT_EQ(factory->qxFindImageObject(path.c_str()), QxWebPImage::qxGetInstance());
    EXPECT_EQ(factory->qxFindImageObject(bytes.data(), count), QxWebPImage::qxGetInstance());
    const QxImage fromFile(path.c_str());
    const QxImage fromMemory(bytes.data(), count);
    ASSERT_EQ(fromFile.qxGetWidth(), fromMemory.qxGetWidth());
    // Only the widths are asserted equal; the byte count is the file image's row bytes times its
    // height.
    EXPECT_EQ(0, std::memcmp(fromFile.qxGetData(), fromMemory.qxGetData(),
                             std::size_t(fromFile.qxGetRowBytes()) * fromFile.qxGetHeight()));
    // The file holds one page, so asking for page 2 must throw with code 8.
    EXPECT_QX_CODE(QxImage::qxLoadImageAtPage(bytes.data(), count, 2), 8);
}

// An animation is one page: its first frame, the same as the first frame
// file it was made from (lossless, fully opaque).
TEST(WebPImage, AnimationGivesItsFirstFrame) {
    // Declares gifs as the peer data folder, or skips the test when that data is missing.
    QX_SKIP_WITHOUT_TESTDATA(gifs, "gif/peterdn/frames");
    const std::string path = qxTestFixture("animated.webp");
    EXPECT_EQ(QxImage::qxGetTotalPages(path.c_str()), 1);
    const QxImage first(path.c_str());
    const QxImage expected((gifs + "/animated_loop-0.png").c_str());
    ASSERT_EQ(first.qxGetWidth(), expected.qxGetWidth());
    ASSERT_EQ(first.qxGetDepth(), expected.qxGetDepth());
    EXPECT_EQ(0, std::memcmp(first.qxGetData(), expected.qxGetData(),
                             std::size_t(first.qxGetRowBytes()) * first.qxGetHeight()));
}

void putLe32(Bytes& bytes, std::size_t at, uint32_t v) {
    // Writes v little-endian, low byte first, as RIFF stores its sizes.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(WebPImage, LyingAndDamagedFilesThrow) {
    const Bytes lossless = qxTestReadFile(qxTestFixture("grey_lossless.webp"));
    const Bytes lossy = qxTestReadFile(qxTestFixture("colour_lossy.webp"));
    Bytes riffTooLong = lossless;
    // Offset 4 is the RIFF size and offset 16 the first chunk's size, after the 12-byte RIFF
    // header and the 4-byte chunk tag. 0x7FFFFFF0 is far past the end of the file.
    putLe32(riffTooLong, 4, 0x7FFFFFF0u);
    Bytes chunkTooLong = lossless;
    putLe32(chunkTooLong, 16, 0x7FFFFFF0u);
    Bytes chunkTooShort = lossy;
    putLe32(chunkTooShort, 16, 10);
    Bytes scrambled = lossy;
    // Every fifth byte from offset 40 becomes (b*7+1) mod 256, so the first 40 bytes, headers
    // included, stay as they were.
    for (std::size_t i = 40; i < scrambled.size(); i += 5) scrambled[i] = static_cast<unsigned char>(scrambled[i] * 7 + 1);
    const Bytes cut(lossy.begin(), lossy.begin() + lossy.size() / 2);
    // 20 bytes: the 12-byte RIFF header plus one 8-byte chunk header, with no payload.
    const Bytes headerOnly(lossy.begin(), lossy.begin() + 20);
    struct Case {
        const char* what;
        // A reference, so each case points at the local buffers above without copying them.
        const Bytes& bytes;
    };
    const Case cases[] = {
        {"RIFF size past the end", riffTooLong}, {"VP8L chunk size past the end", chunkTooLong},
        {"VP8 chunk size too short", chunkTooShort}, {"bitstream scrambled", scrambled},
        {"cut in half", cut}, {"cut after the chunk header", headerOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result must not be -1; any failing code passes, since only the throw is checked.
        EXPECT_NE(qxTestCodeOf([&] {
                      QxWebPImage::qxGetInstance()->qxLoadImage(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
                  }),
                  -1);
    }
}

}  // namespace
