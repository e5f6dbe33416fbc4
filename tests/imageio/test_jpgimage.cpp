// The JPEG handler: probe, decoding of grey, colour, progressive and CMYK
// files, densities, the page rule, encoding, and a golden table of bad files.
// Fixtures are written by libjpeg in the test itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "imageio/qxjpgimage.h"
#include "imageio/qxloadoptions.h"
#include "qxtesthelpers.h"

namespace {

// The handler is reached through its singleton; all tests here share the one instance.
const QxJPGImage& jpeg() { return *QxJPGImage::qxGetInstance(); }

// The handler API takes int32_t sizes.
int32_t sizeOf(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

// Copies rowBytes * height bytes, so padding bytes are part of every comparison made with this
// helper.
Bytes pixelsOf(const QxImage& image) {
    const unsigned char* data = image.qxGetData();
    return Bytes(data, data + static_cast<size_t>(image.qxGetRowBytes()) * image.qxGetHeight());
}

// Both operands are promoted to int before subtracting, so std::abs sees negative differences.
// Only the common prefix is compared, and empty input gives 0.
int maxDifference(const Bytes& a, const Bytes& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// A 37 x 23 one-component pattern. Because 37 * 1 needs no padding, its row bytes equal its width.
Bytes greyJpeg() { return qxTestEncodeJpeg(qxTestPattern(37, 23, 1), QxTestJpegOptions{37, 23, 1}); }

Bytes cmykJpeg() {
    // Left half (200, 100, 50, 20), right half (200, 100, 50, 240), 16 x 8.
    Bytes pixels;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // K is 20 for x < 8 and 240 for x >= 8; C, M and Y are fixed at 200, 100 and 50.
            pixels.insert(pixels.end(), {200, 100, 50, static_cast<unsigned char>(x < 8 ? 20 : 240)});
        }
    }
    return qxTestEncodeJpeg(pixels, QxTestJpegOptions{16, 8, 4});
}

// Decodes from a file and from memory; both must give the same image.
QxImage decodeBothWays(const Bytes& bytes) {
    const std::string path = qxTestScratchDir() + "image.jpg";
    qxTestWriteFile(path, bytes);
    const QxImage fromFile = jpeg().qxLoadImage(path.c_str());
    const QxImage fromMemory = jpeg().qxLoadImage(bytes.data(), sizeOf(bytes));
    EXPECT_EQ(fromFile.qxGetWidth(), fromMemory.qxGetWidth());
    EXPECT_EQ(fromFile.qxGetHeight(), fromMemory.qxGetHeight());
    EXPECT_EQ(fromFile.qxGetDepth(), fromMemory.qxGetDepth());
    EXPECT_EQ(fromFile.qxGetXResolution(), fromMemory.qxGetXResolution());
    EXPECT_EQ(fromFile.qxIsResolutionInInches(), fromMemory.qxIsResolutionInInches());
    EXPECT_EQ(fromFile.qxGetWarning(), fromMemory.qxGetWarning());
    EXPECT_EQ(pixelsOf(fromFile), pixelsOf(fromMemory));
    return fromFile;
}

TEST(JpegProbe, AcceptsBothSignatureOrdersOnly) {
    struct Case {
        Bytes bytes;
        bool accepted;
    };
    const std::string dir = qxTestScratchDir();
    for (const Case& c : {Case{{0xFF, 0xD8, 0xFF}, true}, Case{{0xD8, 0xFF}, true}, Case{{0xFF, 0xD9}, false},
                          Case{{0x89, 'P', 'N', 'G'}, false}, Case{{0xFF}, false}, Case{{}, false}}) {
        // The probe accepts FF D8 FF and the swapped start D8 FF. It rejects the end-of-image
        // marker, a PNG start, a lone FF and an empty buffer, in both the buffer form and the file
        // form.
        EXPECT_EQ(jpeg().qxSupportImageFile(c.bytes.data(), sizeOf(c.bytes)), c.accepted) << c.bytes.size();
        qxTestWriteFile(dir + "probe.jpg", c.bytes);
        EXPECT_EQ(jpeg().qxSupportImageFile((dir + "probe.jpg").c_str()), c.accepted) << c.bytes.size();
    }
    // A null buffer with a non-zero size is rejected rather than read.
    EXPECT_FALSE(jpeg().qxSupportImageFile(nullptr, 2));

    const std::string missing = dir + "missing.jpg";
    std::string message;
    QxTestStdoutCapture capture;  // the failure is also logged at level 3
    // A probe of a missing path throws code 2 instead of returning false.
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxSupportImageFile(missing.c_str()); }, &message), 2);
    EXPECT_NE(message.find("<QxJPGImage::qxSupportImageFile()> Can't open " + missing + "\n"), std::string::npos);
    EXPECT_NE(capture.qxTake().find("Can't open " + missing), std::string::npos);
}

TEST(JpegDecode, GreyFileGivesEightBitImage) {
    const Bytes file = greyJpeg();
    const QxImage image = decodeBothWays(file);
    EXPECT_EQ(image.qxGetWidth(), 37);
    EXPECT_EQ(image.qxGetHeight(), 23);
    EXPECT_EQ(image.qxGetDepth(), 8);
    EXPECT_EQ(image.qxGetFormat(), QX_BYTE);
    // 37 bytes per row confirms the grey image carries no row padding.
    EXPECT_EQ(image.qxGetRowBytes(), 37);
    EXPECT_FALSE(image.qxGetWarning());
    int w = 0, h = 0, c = 0;
    // Must equal libjpeg's own decode exactly; the check below allows a difference of 2 from the
    // source pattern for compression loss.
    EXPECT_EQ(pixelsOf(image), qxTestDecodeJpeg(file, &w, &h, &c));
    EXPECT_LE(maxDifference(pixelsOf(image), qxTestPattern(37, 23, 1)), 2);
}

// Covers both a baseline file with a 10000-byte APP1 and a progressive file. Each must decode to
// unpadded RGB rows (41 * 3 = 123 bytes) identical to libjpeg's.
TEST(JpegDecode, ColourBaselineAndProgressiveGiveRgbRows) {
    // The large APP1 segment spans several of the file source's 4096-byte reads.
    QxTestJpegOptions baseline{41, 29, 3};
    baseline.app1Bytes = 10000;
    QxTestJpegOptions progressive{41, 29, 3};
    progressive.progressive = true;
    for (const QxTestJpegOptions& options : {baseline, progressive}) {
        const Bytes file = qxTestEncodeJpeg(qxTestPattern(41, 29, 3), options);
        const QxImage image = decodeBothWays(file);
        EXPECT_EQ(image.qxGetDepth(), 24);
        EXPECT_EQ(image.qxGetFormat(), QX_COLOR);
        EXPECT_EQ(image.qxGetRowBytes(), 41 * 3);
        int w = 0, h = 0, c = 0;
        EXPECT_EQ(pixelsOf(image), qxTestDecodeJpeg(file, &w, &h, &c)) << options.progressive;
        // Channel order R, G, B: red grows to the right, green downwards.
        EXPECT_LE(maxDifference(pixelsOf(image), qxTestPattern(41, 29, 3)), 6) << options.progressive;
    }
}

// The CMYK rule checked below: when K is small, each channel is scaled by K / 256 and truncated.
// When K is at least the largest channel minus 16, the channels are kept as they are.
TEST(JpegDecode, CmykBecomesRgbByTheBlackRule) {
    const Bytes file = cmykJpeg();
    int w = 0, h = 0, c = 0;
    const Bytes raw = qxTestDecodeJpeg(file, &w, &h, &c);
    ASSERT_EQ(c, 4);
    // The expected RGB values are worked from these exact CMYK bytes, so any encoder drift here
    // must stop the test.
    ASSERT_EQ(Bytes(raw.begin(), raw.begin() + 4), (Bytes{200, 100, 50, 20})) << "fixture must be exact";

    const QxImage image = decodeBothWays(file);
    EXPECT_EQ(image.qxGetDepth(), 24);
    EXPECT_EQ(image.qxGetFormat(), QX_COLOR);
    const Bytes rgb = pixelsOf(image);
    ASSERT_EQ(rgb.size(), 16u * 8u * 3u);
    // Little black: scaled by k / 256. Much black (240 >= 200 - 16): kept.
    EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), (Bytes{15, 7, 3}));
    // Pixel 15 of row 0 and the bottom-right pixel lie in the right half, where 240 >= 200 - 16,
    // so C, M and Y are kept.
    EXPECT_EQ(Bytes(rgb.begin() + 15 * 3, rgb.begin() + 16 * 3), (Bytes{200, 100, 50}));
    EXPECT_EQ(Bytes(rgb.end() - 3, rgb.end()), (Bytes{200, 100, 50}));
}

// With grey wanted, colour rows are brought to grey as they are decoded:
// the image must equal decoding in colour and converting the page, with the
// the head and warning of the colour decode, for every kind of file.
TEST(JpegDecode, GreyWantedEqualsConvertingTheColourPage) {
    QxTestJpegOptions progressive{41, 29, 3};
    progressive.progressive = true;
    progressive.densityUnit = 1;
    progressive.xDensity = 300;
    progressive.yDensity = 200;
    const Bytes colour = qxTestEncodeJpeg(qxTestPattern(64, 64, 3), QxTestJpegOptions{64, 64, 3});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"baseline", qxTestEncodeJpeg(qxTestPattern(41, 29, 3), QxTestJpegOptions{41, 29, 3})},
        {"progressive", qxTestEncodeJpeg(qxTestPattern(41, 29, 3), progressive)},
        {"cut short", Bytes(colour.begin(), colour.begin() + static_cast<long>(colour.size() * 6 / 10))},
        {"cmyk", cmykJpeg()},
        {"grey", greyJpeg()},
    };
    // The options scope is made inside each iteration, so `decoded` is always the colour decode
    // and `grey` the grey one.
    for (const auto& c : cases) {
        const QxImage decoded = decodeBothWays(c.file);
        const QxImage expected =
            decoded.qxGetDepth() == 24 ? QxBitsPerPixelConverter::qxDownscaleColor2Gray(decoded) : decoded;
        QxLoadOptions options;
        options.grey = true;
        const QxLoadOptionsScope scope(options);
        const QxImage grey = decodeBothWays(c.file);
        EXPECT_EQ(grey.qxGetDepth(), 8) << c.name;
        EXPECT_EQ(grey.qxGetFormat(), QX_BYTE) << c.name;
        EXPECT_EQ(pixelsOf(grey), pixelsOf(expected)) << c.name;
        EXPECT_EQ(grey.qxGetXResolution(), decoded.qxGetXResolution()) << c.name;
        EXPECT_EQ(grey.qxGetYResolution(), decoded.qxGetYResolution()) << c.name;
        EXPECT_EQ(grey.qxIsResolutionKnown(), decoded.qxIsResolutionKnown()) << c.name;
        // The cut-short case checks that damage found during grey decoding is reported exactly as
        // in the colour decode.
        EXPECT_EQ(grey.qxGetWarning(), decoded.qxGetWarning()) << c.name;
    }
}

TEST(JpegDecode, DensityUnits) {
    struct Case {
        int unit, x, y;
        float xResolution, yResolution;
        bool inches;
        bool known;  // unit 0 is an aspect ratio, unit 3 none defined
    };
    // Unit 2 is dots per centimetre: 100 * 2.54 = 254 per inch. Unit 0 is only an aspect ratio, so
    // 1:1 gives 1.0, not in inches and not known. Unit 1 is passed through as inches. Unit 3 keeps
    // its numbers and the inch flag but is not known.
    for (const Case& c : {Case{2, 100, 100, 254.0f, 254.0f, true, true}, Case{0, 1, 1, 1.0f, 1.0f, false, false},
                          Case{1, 300, 200, 300.0f, 200.0f, true, true}, Case{3, 50, 60, 50.0f, 60.0f, true, false}}) {
        QxTestJpegOptions options{8, 8, 1};
        options.densityUnit = c.unit;
        options.xDensity = c.x;
        options.yDensity = c.y;
        const QxImage image = decodeBothWays(qxTestEncodeJpeg(qxTestPattern(8, 8, 1), options));
        EXPECT_EQ(image.qxGetXResolution(), c.xResolution) << c.unit;
        EXPECT_EQ(image.qxGetYResolution(), c.yResolution) << c.unit;
        EXPECT_EQ(image.qxIsResolutionInInches(), c.inches) << c.unit;
        EXPECT_EQ(image.qxIsResolutionKnown(), c.known) << c.unit;
    }
}

TEST(JpegDecode, FileCutInsideScanDataDecodesWithWarning) {
    const Bytes whole = qxTestEncodeJpeg(qxTestPattern(64, 64, 3), QxTestJpegOptions{64, 64, 3});
    // Keeps 60 percent of the file, so the cut falls in the scan data after the header.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 6 / 10));
    QxTestStdoutCapture capture;
    const QxImage image = decodeBothWays(cut);
    EXPECT_NE(capture.qxTake().find("Warning opening jpeg!"), std::string::npos);
    EXPECT_TRUE(image.qxGetWarning());
    // The declared 64 x 64 size is kept even though rows are missing.
    EXPECT_EQ(image.qxGetWidth(), 64);
    EXPECT_EQ(image.qxGetHeight(), 64);
    // The first rows arrived intact.
    int w = 0, h = 0, c = 0;
    const Bytes reference = qxTestDecodeJpeg(whole, &w, &h, &c);
    const Bytes decoded = pixelsOf(image);
    // 8 * 64 * 3 = 1536 bytes: the first 8 RGB rows must equal the decode of the whole file.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + 8 * 64 * 3, reference.begin()));
}

// A file is read in blocks: scan data and a skipped marker segment that
// cross block boundaries, and a cut far into the file, decode from a path
// as from memory (restart markers make the decoder resynchronise there).
TEST(JpegDecode, FilesSpanningManyReadBlocksDecodeAsFromMemory) {
    // A fixed seed makes the noise, and with it the file size and cut points, the same on every
    // run. Noise compresses poorly, which makes the scan data long.
    std::mt19937 random(7);
    Bytes noise(640 * 480 * 3);
    for (unsigned char& value : noise) value = static_cast<unsigned char>(random());
    QxTestJpegOptions options{640, 480, 3};
    options.app1Bytes = 60000;
    options.restartRows = 3;
    Bytes whole = qxTestEncodeJpeg(noise, options);
    // One more segment of 60000 bytes after the start marker puts the
    // encoder's APP1 across the first block's end.
    Bytes app5 = {0xFF, 0xE5, 60000 >> 8, 60000 & 0xFF};
    app5.resize(60002, 0x5A);
    // Inserted at offset 2, straight after the start-of-image marker, so it is the first segment
    // the decoder skips.
    whole.insert(whole.begin() + 2, app5.begin(), app5.end());
    // Requires more than 262144 bytes, so the file spans many read blocks.
    ASSERT_GT(whole.size(), std::size_t{4} << 16);
    const QxImage image = decodeBothWays(whole);
    EXPECT_FALSE(image.qxGetWarning());
    int w = 0, h = 0, c = 0;
    EXPECT_EQ(pixelsOf(image), qxTestDecodeJpeg(whole, &w, &h, &c));

    // An 80 percent cut lies inside the scan data, past several restart intervals.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 8 / 10));
    QxTestStdoutCapture capture;
    EXPECT_TRUE(decodeBothWays(cut).qxGetWarning());
}

TEST(JpegPages, SinglePageContract) {
    const Bytes file = greyJpeg();
    const std::string path = qxTestScratchDir() + "page.jpg";
    qxTestWriteFile(path, file);
    EXPECT_EQ(jpeg().qxGetTotalPages(path.c_str()), 1);
    // The page count is 1 even for a null, empty buffer.
    EXPECT_EQ(jpeg().qxGetTotalPages(nullptr, 0), 1);
    EXPECT_EQ(jpeg().qxLoadImageAtPage(path.c_str(), 1).qxGetWidth(), 37);
    EXPECT_EQ(jpeg().qxLoadImageAtPage(file.data(), sizeOf(file), 1).qxGetWidth(), 37);

    std::string message;
    for (int32_t page : {0, -1}) {
        QxTestStdoutCapture pathCapture;
        // Pages 0 and -1 both give code 15. The path form's message begins with "JPEG", the buffer
        // form's does not, and only the path form logs.
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImageAtPage(path.c_str(), page); }, &message), 15);
        EXPECT_NE(message.find("<QxJPGImage::qxLoadImageAtPage()> JPEG Page number can't be 0 (zero)."),
                  std::string::npos);
        EXPECT_NE(pathCapture.qxTake().find("JPEG Page number can't be 0 (zero)"), std::string::npos);

        QxTestStdoutCapture bufferCapture;
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImageAtPage(file.data(), sizeOf(file), page); }, &message), 15);
        EXPECT_NE(message.find("<QxJPGImage::qxLoadImageAtPage()> Page number can't be 0 (zero)."),
                  std::string::npos);
        EXPECT_EQ(bufferCapture.qxTake().find("Page number"), std::string::npos) << "the buffer form logs nothing";
    }
    // Unary + turns each capture-free lambda into a plain function pointer, so both share one type
    // for the braced list.
    for (auto load : {+[](const std::string& p, const Bytes&) { jpeg().qxLoadImageAtPage(p.c_str(), 2); },
                      +[](const std::string&, const Bytes& f) { jpeg().qxLoadImageAtPage(f.data(), sizeOf(f), 2); }}) {
        EXPECT_EQ(qxTestCodeOf([&] { load(path, file); }, &message), 8);
        EXPECT_NE(message.find("<QxJPGImage::qxLoadImageAtPage()> Image only contain 1 pages. User requesting page 2."),
                  std::string::npos);
    }
}

TEST(JpegEncode, RoundTripKeepsPixelsAndWritesDensityInInches) {
    const std::string dir = qxTestScratchDir();
    struct Case {
        int depth;
        int components;
    };
    for (const Case& c : {Case{8, 1}, Case{24, 3}}) {
        // 8-bit depth maps to one component and 24-bit to three; the pattern fills the buffer from
        // its start.
        QxImage image = QxImage::qxCreateForOverwrite(33, 17, c.depth);
        const Bytes pattern = qxTestPattern(33, 17, c.components);
        std::copy(pattern.begin(), pattern.end(), image.qxGetData());
        image.qxSetXResolution(299.9f);
        image.qxSetYResolution(150.2f);
        const std::string path = dir + "round" + std::to_string(c.depth) + ".jpg";
        image.qxSaveImage(path.c_str());

        int w = 0, h = 0, components = 0;
        qxTestDecodeJpeg(qxTestReadFile(path), &w, &h, &components);
        EXPECT_EQ(components, c.components);
        const QxImage loaded(path.c_str());
        EXPECT_EQ(loaded.qxGetDepth(), c.depth);
        // Resolutions are written as whole dots per inch, truncated: 299.9 reads back as 299 and
        // 150.2 as 150.
        EXPECT_EQ(loaded.qxGetXResolution(), 299.0f);
        EXPECT_EQ(loaded.qxGetYResolution(), 150.0f);
        EXPECT_TRUE(loaded.qxIsResolutionInInches());
        EXPECT_LE(maxDifference(pixelsOf(loaded), pattern), 8) << c.depth;
    }
}

TEST(JpegEncode, BinaryImageIsWrittenAsGrey) {
    // The constructor's white image is the background; byte 0 then covers the first eight pixels
    // of row 0.
    QxImage binary(10, 3, 1);  // white
    binary.qxGetData()[0] = 0x0F;  // first four pixels of row 0 black
    const std::string path = qxTestScratchDir() + "binary.jpg";
    jpeg().qxSaveImage(path.c_str(), binary);
    const QxImage loaded = jpeg().qxLoadImage(path.c_str());
    // A 1-bit image is saved and loads back as 8-bit grey: the black pixels near 0, white ones
    // near 255.
    ASSERT_EQ(loaded.qxGetDepth(), 8);
    const Bytes grey = pixelsOf(loaded);
    EXPECT_LE(grey[0], 8);
    EXPECT_GE(grey[9], 247);
    EXPECT_GE(grey[2 * 10 + 5], 247);
}

TEST(JpegEncode, FailuresThrowInsteadOfEndingOrPretending) {
    const std::string dir = qxTestScratchDir();
    const QxImage image(8, 8, 8);
    std::string message;
    {
        QxTestStdoutCapture capture;
        const std::string unreachable = dir + "no/such/dir/out.jpg";
        // `message` comes from this call only; the nullptr call below passes no message, so the
        // final check reads this one.
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxSaveImage(unreachable.c_str(), image); }, &message), 2);
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxSaveImage(nullptr, image); }), 2);
        EXPECT_NE(capture.qxTake().find("can't open file for output: " + unreachable), std::string::npos);
    }
    // Saving a default-constructed QxImage throws code 5 instead of writing a file.
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxSaveImage((dir + "empty.jpg").c_str(), QxImage()); }), 5);

    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

// A save that fails never destroys the file it was to replace, whether the
// handler is called directly or through the factory, and leaves no
// temporary file behind.
TEST(JpegEncode, FailedSaveKeepsTheFileItWouldReplace) {
    const std::string dir = qxTestScratchDir();
    const std::string target = dir + "page.jpg";
    const Bytes original = {'k', 'e', 'e', 'p'};
    // 70000 is above 65535, the largest width a JPEG frame header can hold, so the save must fail
    // after the target already exists.
    const QxImage tooWide(70000, 1, 8);  // wider than a JPEG frame can be
    std::string message;
    for (const bool direct : {true, false}) {
        qxTestWriteFile(target, original);
        const int32_t code = qxTestCodeOf(
            [&] { direct ? jpeg().qxSaveImage(target.c_str(), tooWide) : tooWide.qxSaveImage(target.c_str()); },
            &message);
        EXPECT_EQ(code, 11) << message;
        EXPECT_NE(message.find("70000 x 1"), std::string::npos) << message;
        // The four original bytes must survive the failure, whether the handler is called directly
        // or through QxImage.
        EXPECT_EQ(qxTestReadFile(target), original);
    }
    // Only the target is left in the directory, so no temporary file outlives either failed save.
    EXPECT_EQ(qxTestListDir(dir), std::vector<std::string>{"page.jpg"});

    // A successful save replaces the file, keeping its permissions.
    ::chmod(target.c_str(), 0640);
    jpeg().qxSaveImage(target.c_str(), QxImage(8, 8, 8));
    // More than 100 bytes shows that a real JPEG replaced the four-byte original.
    EXPECT_EQ(qxTestReadFile(target).size() > 100, true);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The replaced file keeps the 0640 mode set before the save.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(qxTestListDir(dir), std::vector<std::string>{"page.jpg"});
}

// ---------------------------------------------------------------------------
// Bad input: every row ends in a QxException with the listed code, through
// the factory (path and buffer) and through the handler (path and buffer,
// which must agree). -1 marks a path that does not apply.

Bytes patchedDimensions(Bytes file, int width, int height) {
    // SOF layout: marker (2 bytes), length (2), precision (1), then height and width as big-endian
    // 16-bit values at offsets 5 to 8. The bound i + 8 < size keeps every written index in range.
    // Only the first SOF0 or SOF2 found is patched.
    for (size_t i = 0; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<unsigned char>(height >> 8);
            file[i + 6] = static_cast<unsigned char>(height & 0xFF);
            file[i + 7] = static_cast<unsigned char>(width >> 8);
            file[i + 8] = static_cast<unsigned char>(width & 0xFF);
            return file;
        }
    }
    ADD_FAILURE() << "no SOF0 or SOF2 marker";
    return file;
}

Bytes randomAfterSignature() {
    std::mt19937 random(5);
    // Starts with the start-of-image marker so the probe accepts it; the 4096 bytes after it come
    // from seed 5.
    Bytes bytes = {0xFF, 0xD8};
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<unsigned char>(random()));
    return bytes;
}

struct BadFile {
    const char* name;
    Bytes bytes;
    // Differs from handlerCode only for the empty and text files, where the factory gives 11 and
    // the handler 7.
    int32_t factoryCode;  // QxImage(path) and QxImage(buffer)
    int32_t handlerCode;  // QxJPGImage::qxLoadImage, path and buffer
};

std::vector<BadFile> badFiles() {
    const Bytes grey = greyJpeg();
    Bytes swapped = grey;
    // Swapping gives D8 FF, which the probe accepts, so even the factory gets as far as decoding
    // and fails with 7.
    std::swap(swapped[0], swapped[1]);
    const std::string text = "hello, this is not an image\n";
    return {
        {"empty.jpg", {}, 11, 7},
        {"cut_in_header.jpg", Bytes(grey.begin(), grey.begin() + 40), 7, 7},
        {"claims_65500x65500.jpg", patchedDimensions(grey, 65500, 65500), 13, 13},
        {"random_after_signature.jpg", randomAfterSignature(), 7, 7},
        {"signature_d8ff.jpg", swapped, 7, 7},
        {"two_components.jpg", qxTestEncodeJpeg(qxTestPattern(8, 8, 2), QxTestJpegOptions{8, 8, 2}), 3, 3},
        {"not_an_image.txt", Bytes(text.begin(), text.end()), 11, 7},
    };
}

TEST(JpegBadInput, GoldenTable) {
    const std::string dir = qxTestScratchDir();
    // One capture for the whole table, since every row makes libjpeg print.
    QxTestStdoutCapture quiet;  // libjpeg's messages are printed as they happen
    for (const BadFile& bad : badFiles()) {
        const std::string path = dir + bad.name;
        qxTestWriteFile(path, bad.bytes);
        const unsigned char* data = bad.bytes.data();
        const int32_t size = sizeOf(bad.bytes);
        EXPECT_EQ(qxTestCodeOf([&] { QxImage image(path.c_str()); }), bad.factoryCode) << bad.name;
        EXPECT_EQ(qxTestCodeOf([&] { QxImage image(data, size); }), bad.factoryCode) << bad.name;
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(path.c_str()); }), bad.handlerCode) << bad.name;
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(data, size); }), bad.handlerCode) << bad.name;
    }
}

TEST(JpegBadInput, MissingFileDirectoryAndBadBufferArguments) {
    const std::string dir = qxTestScratchDir();
    const std::string missing = dir + "missing.jpg";
    const std::string folder = dir + "folder.jpg";
    // A directory named like a JPEG: the handler fails while decoding (code 7), the factory with
    // code 11.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    QxTestStdoutCapture quiet;
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(missing.c_str()); }, &message), 2);
    EXPECT_NE(message.find("<QxJPGImage::qxLoadImage()> Cannot open file!"), std::string::npos);
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(missing.c_str()); }), 2);
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(folder.c_str()); }, &message), 7);
    EXPECT_NE(message.find("<QxJPGImage::qxLoadImage()> Decompression Error!"), std::string::npos);
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(folder.c_str()); }), 11);

    const Bytes grey = greyJpeg();
    // A negative size and a null buffer both end in code 7.
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(grey.data(), -5); }), 7);
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(nullptr, 100); }), 7);
}

TEST(JpegBadInput, OversizedHeaderIsRefusedWithItsDimensions) {
    const Bytes huge = patchedDimensions(greyJpeg(), 65500, 65500);
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(huge.data(), sizeOf(huge)); }, &message), 13);
    EXPECT_NE(message.find("65500 x 65500"), std::string::npos) << message;
}

// Sets the library's pixel limit for one scope.
class PixelLimit {
public:
    // Saves the current limit before setting the new one; the destructor restores it, so each
    // block below changes it only for its own extent.
    explicit PixelLimit(uint64_t pixels) : saved(qxGetMaxImagePixels()) { qxSetMaxImagePixels(pixels); }
    ~PixelLimit() { qxSetMaxImagePixels(saved); }

private:
    uint64_t saved;
};

TEST(JpegBadInput, LibraryPixelLimitIsHonoured) {
    const Bytes grey = greyJpeg();  // 37 x 23 = 851 pixels
    std::string message;
    {
        // The grey fixture is 37 x 23 = 851 pixels, one more than this limit.
        const PixelLimit limit(850);
        EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(grey.data(), sizeOf(grey)); }, &message), 13);
        EXPECT_NE(message.find("37 x 23 (851 pixels) exceeds the pixel limit of 850 pixels"), std::string::npos)
            << message;
        // rfind at position 0 checks that the message starts with "qxjpgimage:".
        EXPECT_EQ(message.rfind("qxjpgimage:", 0), 0u) << message;
    }
    {
        const PixelLimit limit(851);
        // A limit equal to the pixel count is allowed.
        EXPECT_EQ(jpeg().qxLoadImage(grey.data(), sizeOf(grey)).qxGetWidth(), 37);
    }
    // Both scopes have ended, so the default limit is back.
    EXPECT_EQ(qxGetMaxImagePixels(), kQxDefaultMaxImagePixels);
}

// Files built to cost time or memory out of all proportion to their size.
TEST(JpegBadInput, ScansBeyondAnyEncoderAreRefused) {
    const Bytes pixels = qxTestPattern(8, 8, 1);
    QxTestJpegOptions options{8, 8, 1};
    options.scans = 257;
    const Bytes tooMany = qxTestEncodeJpeg(pixels, options);
    std::string message;
    QxTestStdoutCapture quiet;
    // 257 scans is one past the accepted count and fails with code 7; exactly 256 must still
    // decode like libjpeg.
    EXPECT_EQ(qxTestCodeOf([&] { jpeg().qxLoadImage(tooMany.data(), sizeOf(tooMany)); }, &message), 7);
    EXPECT_NE(message.find("More than 256 scans"), std::string::npos) << message;

    options.scans = 256;
    const Bytes allowed = qxTestEncodeJpeg(pixels, options);
    int w = 0, h = 0, c = 0;
    EXPECT_EQ(pixelsOf(decodeBothWays(allowed)), qxTestDecodeJpeg(allowed, &w, &h, &c));
}

TEST(JpegBadInput, TinyMultiScanFileCannotClaimGigabytes) {
    QxTestJpegOptions options{16, 16, 3};
    options.progressive = true;
    // A few hundred bytes declaring a 16384 x 16384 colour page: its whole-
    // image coefficient buffer alone would take 768 MB.
    const Bytes tiny = patchedDimensions(qxTestEncodeJpeg(qxTestPattern(16, 16, 3), options), 16384, 16384);
    ASSERT_LT(tiny.size(), 2048u);
    const std::string path = qxTestScratchDir() + "tiny.jpg";
    qxTestWriteFile(path, tiny);
    QxTestStdoutCapture quiet;
    for (const bool fromFile : {true, false}) {
        std::string message;
        const int32_t code = qxTestCodeOf(
            [&] { fromFile ? jpeg().qxLoadImage(path.c_str()) : jpeg().qxLoadImage(tiny.data(), sizeOf(tiny)); },
            &message);
        // Both the file path and the buffer path must refuse with code 13 and name the multi-scan
        // size.
        EXPECT_EQ(code, 13) << message;
        EXPECT_NE(message.find("16384 x 16384 multi-scan image"), std::string::npos) << message;
    }
}

// The arithmetic decoder reads a cut scan on as zeros without a word; a
// cut must still be reported, a complete file (with or without restart
// markers, which also end its data early) must not.
TEST(JpegDecode, ArithmeticScanCutShortSetsTheWarning) {
    std::mt19937 random(11);
    // 64 x 192 grey noise from a fixed seed, coded arithmetically. A second copy uses restart
    // markers every 2 rows.
    Bytes noise(64 * 192);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    QxTestJpegOptions options{64, 192, 1};
    options.arithmetic = true;
    const Bytes whole = qxTestEncodeJpeg(noise, options);
    options.restartRows = 2;
    const Bytes restarts = qxTestEncodeJpeg(noise, options);
    // Cut halfway (the zeros read in its place happen to decode without a
    // bad code, so libjpeg itself stays silent).
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    // The end-of-image marker is appended, so the cut file still ends as a complete file would.
    cut.insert(cut.end(), {0xFF, 0xD9});

    QxTestStdoutCapture quiet;
    EXPECT_FALSE(decodeBothWays(whole).qxGetWarning());
    EXPECT_FALSE(decodeBothWays(restarts).qxGetWarning());
    const QxImage damaged = decodeBothWays(cut);
    EXPECT_TRUE(damaged.qxGetWarning());
    // The damaged image keeps its full declared height of 192 rows.
    EXPECT_EQ(damaged.qxGetHeight(), 192);
}

}  // namespace
