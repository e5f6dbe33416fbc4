/*
 * Exercises QxImage end to end: the byte layout of new images at depths 1, 8 and 24, the pixel
 * accessors and the order in which they check format, bounds and data, and copy, move and
 * assignment rules. It also covers header adoption, buffer ownership, refusal of overflowing sizes
 * and unsupported depths, the tag list, and the statistics. Errors arrive as QxException, and
 * codeOf turns each one into its integer code so every expectation compares plain numbers.
 * greyImage builds 8-bit images from byte lists. No test shares state; each one builds its own
 * images.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "image/qximage.h"

namespace {
// Runs `f` and returns the QxException code it throws (0 when none).
template <typename F>
int codeOf(F&& f, std::string* message = nullptr) {
    // Only QxException is caught, so any other exception escapes and fails the enclosing test; the
    // message is written only when a pointer is given.
    try {
        f();
    } catch (const QxException& e) {
        if (message) *message = e.qxGetMessage();
        return e.qxGetCode();
    }
    // A normal return gives 0, which the tests read as "nothing thrown".
    return 0;
}

QxImage greyImage(int w, int h, std::vector<unsigned char> bytes) {
    QxImage img(w, h, 8);
    // Copies bytes.size() bytes, so the list must hold at most w*h bytes (an 8-bit row of width w
    // is w bytes, as the 7-wide case below shows); any bytes not covered stay white.
    std::memcpy(img.qxGetData(), bytes.data(), bytes.size());
    return img;
}
}  // namespace

TEST(QxImage, LayoutOfTheThreeDepthsStartsWhite) {
    struct Case {
        int w, h, depth, rowBytes, channels;
    };
    // Row sizes: 10 pixels at 1 bit round up to 2 bytes, 5 pixels at 24 bits take 15 and 7 pixels
    // at 8 bits take 7. Every byte starts at 0xFF, so a new image is white.
    for (const Case c : {Case{10, 2, 1, 2, 1}, Case{5, 5, 24, 15, 3}, Case{7, 3, 8, 7, 1}}) {
        const QxImage img(c.w, c.h, c.depth);
        EXPECT_EQ(img.qxGetRowBytes(), c.rowBytes);
        EXPECT_EQ(img.qxGetChannels(), c.channels);
        const unsigned char* d = img.qxGetData();
        for (int i = 0; i < c.rowBytes * c.h; ++i) ASSERT_EQ(d[i], 0xFF);
    }
    // A set bit reads back as 255, so the last pixel of a fresh 1-bit image is white.
    EXPECT_EQ(QxImage(10, 2, 1).qxGetPixelScale(9, 1), 255);
}

TEST(QxImage, GreyAndBinaryPixelAccess) {
    QxImage bin(10, 2, 1);
    // Clears both 2-byte rows to black so single-bit writes stand out.
    std::memset(bin.qxGetData(), 0, 4);
    bin.qxSetPixel(3, 0, 200);
    // Pixels are packed most significant bit first: x = 3 is 0x80 >> 3 = 0x10. Any nonzero value
    // such as 200 sets the bit, and the bit reads back as 255.
    EXPECT_EQ(bin.qxGetData()[0], 0x10);
    EXPECT_EQ(bin.qxGetPixelScale(3, 0), 255);
    bin.qxSetPixel(3, 0, 0);
    EXPECT_EQ(bin.qxGetData()[0], 0x00);
    bin.qxSetPixel(9, 1, 1);
    // (9, 1) lands in byte 1*2 + 9/8 = 3, at bit 0x80 >> (9 % 8) = 0x40.
    EXPECT_EQ(bin.qxGetData()[3], 0x40);

    QxImage grey(4, 3, 8);
    grey.qxSetPixel(2, 1, 77);
    // An 8-bit pixel sits at y*rowBytes + x = 1*4 + 2.
    EXPECT_EQ(grey.qxGetData()[1 * 4 + 2], 77);
    EXPECT_EQ(grey.qxGetPixelScale(2, 1), 77);
    // One past the edge is ignored by the writer only.
    EXPECT_EQ(codeOf([&] { grey.qxSetPixel(4, 0, 1); }), 0);
    EXPECT_EQ(codeOf([&] { grey.qxSetPixel(0, 3, 1); }), 0);
    std::string msg;
    EXPECT_EQ(codeOf([&] { grey.qxSetPixel(-1, 0, 1); }, &msg), 7);
    EXPECT_NE(msg.find("Out Of Bound!!"), std::string::npos);
    EXPECT_EQ(codeOf([&] { grey.qxGetPixelScale(4, 0); }), 7);
}

TEST(QxImage, ColourPixelAccess) {
    QxImage rgb(3, 2, 24);
    rgb.qxSetPixel(1, 1, 10, 20, 30);
    // A 24-bit pixel sits at y*rowBytes + 3*x: row 1 of a 3-wide image starts at byte 9, and pixel
    // 1 at byte 3 after that. The channels are stored in argument order.
    const unsigned char* p = rgb.qxGetData() + 1 * 9 + 3;
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 30);
    unsigned char r = 0, g = 0, b = 0;
    rgb.qxGetPixel(1, 1, &r, &g, &b);
    EXPECT_EQ(r + g + b, 60);
    EXPECT_EQ(codeOf([&] { rgb.qxSetPixel(3, 0, 1, 2, 3); }), 7);  // no one-past exception here
    QxImage grey(2, 2, 8);
    // The colour accessors refuse an 8-bit image with code 7.
    EXPECT_EQ(codeOf([&] { grey.qxSetPixel(0, 0, 1, 2, 3); }), 7);
    EXPECT_EQ(codeOf([&] { grey.qxGetPixel(0, 0, &r, &g, &b); }), 7);
}

TEST(QxImage, AccessorCheckOrder) {
    // Format 3 fails before bounds; format 0 proceeds by depth alone.
    QxImage grey(2, 2, 8);
    // With QX_COLOR set, the grey writer fails its format check before it looks at bounds, so even
    // x = -5 reports the format message. Format 0 lets the accessors go by depth alone.
    grey.qxSetFormat(QX_COLOR);
    std::string msg;
    EXPECT_EQ(codeOf([&] { grey.qxSetPixel(-5, 0, 1); }, &msg), 7);
    EXPECT_NE(msg.find("Binary or Gray Scale FORMAT is needed in qxSetPixel"), std::string::npos);
    EXPECT_EQ(codeOf([&] { grey.qxGetPixelScale(-5, 0); }, &msg), 7);
    EXPECT_NE(msg.find("qxGetPixelScale"), std::string::npos);
    grey.qxSetFormat(0);
    grey.qxSetPixel(1, 1, 9);
    EXPECT_EQ(grey.qxGetPixelScale(1, 1), 9);

    // No data: the writer checks bounds first, the reader checks data first.
    QxImage empty;
    // qxInitImage with false sets the geometry but allocates no buffer. The grey writer checks
    // bounds before data (7, then 5), while the reader reports the missing data first (5 even at
    // -1).
    empty.qxInitImage(2, 2, 8, false);
    EXPECT_EQ(codeOf([&] { empty.qxSetPixel(-1, 0, 1); }), 7);
    EXPECT_EQ(codeOf([&] { empty.qxSetPixel(0, 0, 1); }), 5);
    EXPECT_EQ(codeOf([&] { empty.qxGetPixelScale(-1, 0); }), 5);
    unsigned char r, g, b;
    QxImage noRgb;
    noRgb.qxInitImage(2, 2, 24, false);
    // The colour reader checks bounds before data.
    EXPECT_EQ(codeOf([&] { noRgb.qxGetPixel(5, 0, &r, &g, &b); }), 7);
    EXPECT_EQ(codeOf([&] { noRgb.qxGetPixel(0, 0, &r, &g, &b); }), 5);
}

TEST(QxImage, AssignmentAndCopyRules) {
    QxImage a(3, 2, 8);
    a.qxSetTag("k", "v", true);
    a.qxSetFormat(QX_BYTE);
    a.qxSetMarker(1);
    a.qxSetXResolution(300);
    a.qxSetWarning(true);
    a.qxGetData()[5] = 42;

    QxImage b(1, 1, 24);
    // Assignment carries the geometry, tags, format, marker, resolution and warning flag. It
    // copies the pixel bytes into a separate buffer.
    b = a;
    EXPECT_EQ(b.qxGetWidth(), 3);
    EXPECT_EQ(b.qxGetDepth(), 8);
    EXPECT_EQ(b.qxGetRowBytes(), 3);
    EXPECT_EQ(b.qxGetChannels(), 1);
    EXPECT_EQ(b.qxGetTag("k"), "v");
    EXPECT_EQ(b.qxGetFormat(), QX_BYTE);
    EXPECT_EQ(b.qxGetMarker(), 1);
    EXPECT_FLOAT_EQ(b.qxGetXResolution(), 300);
    EXPECT_TRUE(b.qxGetWarning());
    EXPECT_NE(b.qxGetData(), a.qxGetData());
    EXPECT_EQ(b.qxGetData()[5], 42);

    std::string msg;
    // Self-assignment throws code 13 and leaves the pixels as they were.
    EXPECT_EQ(codeOf([&] { a = *&a; }, &msg), 13);
    EXPECT_NE(msg.find("Self Assignment Attempted!"), std::string::npos);
    EXPECT_EQ(a.qxGetData()[5], 42);

    // A source without data releases the buffer and keeps the geometry.
    QxImage big(100, 100, 8);
    // Assigning from an image without data frees the buffer, but the width and height stay at 100.
    big = QxImage();
    EXPECT_EQ(big.qxGetData(), nullptr);
    EXPECT_EQ(big.qxGetWidth(), 100);
    EXPECT_EQ(big.qxGetHeight(), 100);

    QxImage noData;
    noData.qxInitImage(5, 5, 8, false);
    // The copy constructor behaves differently from assignment here: a source without data yields
    // width 0 and depth 0.
    const QxImage copy(noData);
    EXPECT_EQ(copy.qxGetWidth(), 0);
    EXPECT_EQ(copy.qxGetDepth(), 0);

    // Moving gives what copying gives, and empties the source.
    QxImage moved(std::move(b));
    EXPECT_EQ(moved.qxGetTag("k"), "v");
    EXPECT_EQ(moved.qxGetData()[5], 42);
    EXPECT_EQ(b.qxGetData(), nullptr);
    EXPECT_EQ(b.qxGetWidth(), 0);
}

TEST(QxImage, HeaderCopiesDropTags) {
    QxImage a(2, 2, 8);
    a.qxAddTag("t", "1");
    // qxGetHead returns a header whose tag list is empty, even though the image holds a tag.
    EXPECT_EQ(a.qxGetHead().tags.qxIsEmpty(), true);
    // The adopting constructor takes the new[] array and works out rowBytes = 2 from width 2 and
    // depth 8.
    const QxImage adopted(new unsigned char[4], a.qxGetHead());
    EXPECT_EQ(adopted.qxGetRowBytes(), 2);
    std::string msg;
    EXPECT_EQ(codeOf([&] { QxImage(nullptr, a.qxGetHead()); }, &msg), 5);
    // The message starts with "qximage:" and contains the constructor text.
    EXPECT_EQ(msg.rfind("qximage:", 0), 0u);
    EXPECT_NE(msg.find(": QxImage::QxImage() Image Data is NULL!"), std::string::npos);
}

TEST(QxImage, OverflowingSizesAreRefused) {
    QxImage img;
    // 2^20 by 2^20 pixels at 3 bytes each cannot be sized, so allocation throws 13.
    img.qxInitImage(1 << 20, 1 << 20, 24, false);
    EXPECT_EQ(codeOf([&] { img.qxAllocateData(); }), 13);
    // 70000 * 70000 = 4.9e9 bytes, which is more than 2^32.
    EXPECT_EQ(codeOf([&] { QxImage(70000, 70000, 8); }), 13);
    EXPECT_EQ(codeOf([&] { QxImage(-1, 5, 8); }), 13);
    EXPECT_EQ(codeOf([&] { QxImage(800000000, 1, 24); }), 13);  // a row past 32 bits
    QxImage ok(4, 4, 8);
    // qxSetHead changes the header without reallocating. qxCopyData then refuses with 13 instead
    // of copying from the 16-byte buffer.
    ok.qxSetHead(1 << 20, 1 << 20, 24, 0, 0, true);  // header now lies about the buffer
    EXPECT_EQ(codeOf([&] { ok.qxCopyData(); }), 13);
    // Copying from an image without data gives 5.
    EXPECT_EQ(codeOf([&] { QxImage().qxCopyData(); }), 5);
}

// Caller buffers come from new[] and go back through delete[]; the library's
// own come from qxAllocPixels. The sanitizer build reports any mismatch
// (alloc-dealloc-mismatch) when these images release their buffers.
TEST(QxImage, BuffersAreReleasedByOrigin) {
    // Only width, height and depth are set; the adopting constructor accepts the other header
    // fields at their defaults.
    QxImageHead head;
    head.width = 3;
    head.height = 2;
    head.depth = 8;
    unsigned char* pixels = new unsigned char[6]{1, 2, 3, 4, 5, 6};
    QxImage adopted(pixels, head);
    // The adopted image keeps the caller's pointer itself.
    EXPECT_EQ(adopted.qxGetData(), pixels);

    QxImage copy(adopted);                  // a library copy of a caller array
    QxImage moved(std::move(adopted));      // the caller array changes hands
    EXPECT_EQ(moved.qxGetData(), pixels);
    copy = std::move(moved);                // and again, over a library buffer
    EXPECT_EQ(copy.qxGetData(), pixels);

    QxImage white(3, 2, 8);
    // qxSetData swaps in the new[] array, which the image then owns.
    white.qxSetData(new unsigned char[6]());  // library buffer out, caller array in
    white = QxImage(4, 4, 8);                 // caller array out, library buffer in

    // Byte 5 still holds the 6 from the caller array, which has moved through every step above.
    unsigned char* out = copy.qxCopyData();   // the caller's to delete[]
    EXPECT_EQ(out[5], 6);
    delete[] out;

    // QxPixelBuffer wraps memory from qxAllocPixels; setting nullptr afterwards leaves the image
    // without data.
    QxImage library(QxPixelBuffer(qxAllocPixels(6)), head);
    library.qxSetData(QxPixelBuffer(qxAllocPixels(6)));
    library.qxSetData(nullptr);
    EXPECT_EQ(library.qxGetData(), nullptr);
}

TEST(QxImage, UnsupportedDepthsAreRefused) {
    // Depths other than 1, 8 and 24 give code 11 from the constructor, from qxCreateForOverwrite
    // and from qxAllocateData. An allocation near SIZE_MAX gives 13.
    EXPECT_EQ(codeOf([] { QxImage(100, 100, 16); }), 11);
    EXPECT_EQ(codeOf([] { QxImage::qxCreateForOverwrite(4, 4, 2); }), 11);
    QxImage image;
    image.qxInitImage(4, 4, 32, false);
    EXPECT_EQ(codeOf([&] { image.qxAllocateData(); }), 11);
    EXPECT_EQ(codeOf([] { qxAllocPixels(SIZE_MAX - 1000); }), 13);

    // An image adopted under a header of another depth: every accessor and
    // operation refuses it instead of indexing rows of an undefined size.
    QxImageHead head;
    head.width = 100;
    head.height = 100;
    head.depth = 16;
    head.channels = 3;
    head.rowBytes = 200;
    const QxImage odd(new unsigned char[200 * 100](), head);
    QxImage target(new unsigned char[200 * 100](), head);
    // Both 11 and 7 are accepted, since some operations reach a bounds or format check before the
    // depth check.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"qxGetPixelScale", [&] { odd.qxGetPixelScale(50, 0); }},
        {"qxSetPixel", [&] { target.qxSetPixel(50, 0, 1); }},
        {"qxGetPixel", [&] { unsigned char r, g, b; odd.qxGetPixel(50, 0, &r, &g, &b); }},
        {"qxSetPixel colour", [&] { target.qxSetPixel(50, 0, 1, 2, 3); }},
        {"qxGetStatistics", [&] { odd.qxGetStatistics(); }},
        {"qxSubImage", [&] { odd.qxSubImage(0, 0, 10, 10); }},
        {"qxResizeImage", [&] { odd.qxResizeImage(10, 10); }},
        {"qxRotateImage", [&] { odd.qxRotateImage(10.0); }},
        {"qxFlipImage", [&] { odd.qxFlipImage(1); }},
        {"qxGetChannelImage", [&] { odd.qxGetChannelImage(0); }},
        {"qxConvertToYcrCb", [&] { odd.qxConvertToYcrCb(); }},
        {"qxConverRGBToHSV", [&] { odd.qxConverRGBToHSV(); }},
    };
    for (const auto& [name, operation] : operations) {
        const int code = codeOf(operation);
        EXPECT_TRUE(code == 11 || code == 7) << name << " gave code " << code;
    }
    // The grey reader in particular reports the depth itself, with 11.
    EXPECT_EQ(codeOf([&] { odd.qxGetPixelScale(50, 0); }), 11);
}

TEST(QxTagList, AddSetGetRemove) {
    QxTagList tags;
    EXPECT_TRUE(tags.qxAddTag("a", "1"));
    // A duplicate key is refused with false and the first value is kept. qxSetTag with false will
    // not overwrite, but with true it does.
    EXPECT_FALSE(tags.qxAddTag("a", "2"));
    EXPECT_EQ(tags.qxGetTag("a"), "1");
    EXPECT_FALSE(tags.qxSetTag("a", "2", false));
    EXPECT_TRUE(tags.qxSetTag("a", "2", true));
    EXPECT_EQ(tags.qxGetTag("a"), "2");
    // A missing key reads as an empty string, so qxIsTagAbsent is what tells absence apart.
    EXPECT_EQ(tags.qxGetTag("b"), "");
    EXPECT_TRUE(tags.qxIsTagAbsent("b"));
    tags.qxRemoveTag("a");
    EXPECT_TRUE(tags.qxIsEmpty());
}

TEST(QxImageStatistics, GreyTwoPixels) {
    // Mean 15; the median of an even count is 15 here. The deviation is the sample one: squared
    // deviations 25 + 25 = 50 over n - 1 = 1 give sqrt(50) = 7.0711. The kurtosis 0.25 is the
    // fourth moment 625 over 50^2. A grey image gives the same value in all three channels.
    const QxImageStatistics s = greyImage(2, 1, {10, 20}).qxGetStatistics();
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(s.mean[k], 15);
        EXPECT_DOUBLE_EQ(s.median[k], 15);
        EXPECT_NEAR(s.standardDeviation[k], 7.0711, 1e-4);
        EXPECT_DOUBLE_EQ(s.skewness[k], 0);
        EXPECT_DOUBLE_EQ(s.kurtosis[k], 0.25);
    }
}

TEST(QxImageStatistics, MedianColourBinaryAndConstant) {
    EXPECT_DOUBLE_EQ(greyImage(3, 1, {9, 1, 5}).qxGetStatistics().median[0], 5);

    QxImage rgb(2, 1, 24);
    const unsigned char px[] = {0, 100, 200, 10, 100, 255};
    std::memcpy(rgb.qxGetData(), px, 6);
    const QxImageStatistics c = rgb.qxGetStatistics();
    // Each channel is averaged separately: (0 + 10) / 2 = 5 and (200 + 255) / 2 = 227.5.
    EXPECT_DOUBLE_EQ(c.mean[0], 5);
    EXPECT_DOUBLE_EQ(c.mean[1], 100);
    EXPECT_DOUBLE_EQ(c.mean[2], 227.5);
    EXPECT_DOUBLE_EQ(c.standardDeviation[1], 0);

    QxImage bin(10, 1, 1);
    // Byte 1 keeps its white 0xFF from construction, so pixels 8 and 9 count as white: 6 of 10
    // pixels, mean 153.
    bin.qxGetData()[0] = 0xF0;  // 4 white of the first 8, then 2 white in padding byte
    const QxImageStatistics b = bin.qxGetStatistics();
    EXPECT_DOUBLE_EQ(b.mean[0], 255.0 * 6 / 10);
    EXPECT_DOUBLE_EQ(b.median[0], 0);
    EXPECT_DOUBLE_EQ(b.mean[2], b.mean[0]);

    // A constant image has deviation 0, so the skewness and kurtosis, which divide by it, come out
    // non-finite.
    const QxImageStatistics k = greyImage(2, 2, {7, 7, 7, 7}).qxGetStatistics();
    EXPECT_DOUBLE_EQ(k.standardDeviation[0], 0);
    EXPECT_FALSE(std::isfinite(k.skewness[0]));
    EXPECT_FALSE(std::isfinite(k.kurtosis[0]));
}

TEST(QxImageStatistics, LargePageMeanIsExactAndEmptyImagesAreRefused) {
    // 2480 x 3508 white pixels: 2.2e9 overflows a 32-bit sum.
    const QxImage page(2480, 3508, 8);
    // 2480 * 3508 * 255 is about 2.2e9; the mean comes out exactly 255. A default image and a
    // zero-width image both give code 5.
    EXPECT_DOUBLE_EQ(page.qxGetStatistics().mean[0], 255.0);
    EXPECT_EQ(codeOf([] { QxImage().qxGetStatistics(); }), 5);
    QxImage zero(0, 5, 8);
    EXPECT_EQ(codeOf([&] { zero.qxGetStatistics(); }), 5);
}
