// The PNG handler: PngSuite against libpng's simplified reader, the save and
// load round trip of every depth, truncated input, the page rule, the pixel
// limit and refused saves. Fixtures are written by libpng in the test itself.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxpngimage.h"
#include "qximagecompare.h"
#include "qxtesthelpers.h"
#include "tests/qxtestsupport.h"

namespace {

// Every test goes through the handler's single shared instance, held here as a const reference.
const QxPNGImage& png() { return *QxPNGImage::qxGetInstance(); }

// Narrows the buffer size to the handler's int32_t length parameter; every buffer in these tests
// is small enough for that.
int32_t sizeOf(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

// PNG stores chunk lengths most significant byte first: the bytes 00 00 00 0D give 13, the length
// of IHDR's data.
uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The file without the chunks that would make the simplified reader change
// sample values: colour-space chunks (it converts to sRGB or linear light)
// and, for grey and RGB files, tRNS (which the handler ignores).
Bytes withoutColourChunks(const Bytes& file) {
    // IHDR must come first, so after the 8-byte signature, 4-byte length, 4-byte type, 4-byte
    // width and 4-byte height, the bit depth sits at offset 24 and the colour type at 25. The file
    // must therefore hold at least 26 bytes.
    const int colorType = file[25];
    // The 8-byte signature is copied unchanged; chunks are copied or dropped after it.
    Bytes out(file.begin(), file.begin() + 8);
    size_t pos = 8;
    // A chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so 12 bytes is the
    // least one can take. A tail shorter than that is dropped.
    while (pos + 12 <= file.size()) {
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        // For IHDR at offset 8 with length 13, end is 8 + 12 + 13 = 33. The clamp means a length
        // field that runs past the file copies only the remaining bytes, and the loop then stops.
        const size_t end = std::min(file.size(), pos + 12 + bigEndian32(&file[pos]));
        // A tRNS chunk is kept only for palette files; for grey and RGB files it is dropped with
        // the colour-space chunks.
        const bool drop = type == "gAMA" || type == "sRGB" || type == "iCCP" || type == "cHRM" ||
                          (type == "tRNS" && colorType != PNG_COLOR_TYPE_PALETTE);
        if (!drop) out.insert(out.end(), file.begin() + pos, file.begin() + end);
        pos = end;
    }
    return out;
}

// A decoded image in the handler's layout: size, bits per pixel (1, 8 or 24) and the pixel bytes.
struct Reference {
    int width = 0;
    int height = 0;
    int depth = 0;
    Bytes pixels;
};

// libpng's simplified reader, brought to this library's layout: 16-bit
// samples keep their high byte, 1-bit grey is packed (set bit white).
Reference referenceDecode(const Bytes& file) {
    // The bit depth and colour type below are read from the original bytes, which are the same in
    // the stripped copy because IHDR is never dropped.
    const Bytes stripped = withoutColourChunks(file);
    png_image image;
    // The simplified API needs a zeroed png_image with its version set before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Reference ref;
    // On failure the Reference keeps width 0 and no pixels, so the caller's comparisons fail as
    // well.
    if (png_image_begin_read_from_memory(&image, stripped.data(), stripped.size()) == 0) {
        ADD_FAILURE() << image.message;
        return ref;
    }
    const int bitDepth = file[24];
    const bool grey = file[25] == PNG_COLOR_TYPE_GRAY;
    const bool wide = bitDepth == 16;
    // Only grey files read as grey; palette files are expanded to RGB. Grey at 2 or 4 bits becomes
    // one byte per pixel, and 16-bit files are read with two bytes per sample.
    image.format = grey ? (wide ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY)
                        : (wide ? PNG_FORMAT_LINEAR_RGB : PNG_FORMAT_RGB);
    // PNG_IMAGE_SIZE sizes the buffer from the chosen format, and a row stride of 0 asks for rows
    // packed with no gaps.
    std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << image.message;
        return ref;
    }
    ref.width = static_cast<int>(image.width);
    ref.height = static_cast<int>(image.height);
    // 1-bit grey stays 1-bit; every other grey depth maps to 8, and colour or palette maps to 24.
    ref.depth = grey ? (bitDepth == 1 ? 1 : 8) : 24;
    if (wide) {
        // Linear samples are 16-bit values in host order. memcpy avoids an unaligned read, and the
        // shift keeps the high byte, so 0xABCD becomes 0xAB.
        const size_t samples = buffer.size() / 2;
        ref.pixels.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            uint16_t v;
            std::memcpy(&v, &buffer[2 * i], 2);
            ref.pixels[i] = static_cast<unsigned char>(v >> 8);
        }
    } else {
        ref.pixels = buffer;
    }
    // The buffer holds one byte per pixel here, which is packed into the library's 1-bit rows.
    if (ref.depth == 1) ref.pixels = qxTestPackBits(ref.pixels, ref.width, ref.height);
    return ref;
}

// A nonzero code is the error code the handler must throw for that file.
struct SuiteRow {
    const char* file;
    int32_t code;  // 0: decodes as the reference
};

// PngSuite: alpha channels and palettes with transparency are refused (3),
// bad signatures are code 7, damaged headers and data code 1.
const SuiteRow kSuite[] = {
    {"basi0g01.png", 0}, {"basi0g02.png", 0}, {"basi0g04.png", 0}, {"basi0g08.png", 0},
    {"basi0g16.png", 0}, {"basi2c08.png", 0}, {"basi2c16.png", 0}, {"basi3p01.png", 0},
    {"basi3p02.png", 0}, {"basi3p04.png", 0}, {"basi3p08.png", 0}, {"basi4a08.png", 3},
    {"basi4a16.png", 3}, {"basi6a08.png", 3}, {"basi6a16.png", 3}, {"basn0g01.png", 0},
    {"basn0g02.png", 0}, {"basn0g04.png", 0}, {"basn0g08.png", 0}, {"basn0g16.png", 0},
    {"basn2c08.png", 0}, {"basn2c16.png", 0}, {"basn3p01.png", 0}, {"basn3p02.png", 0},
    {"basn3p04.png", 0}, {"basn3p08.png", 0}, {"basn4a08.png", 3}, {"basn4a16.png", 3},
    {"basn6a08.png", 3}, {"basn6a16.png", 3}, {"bgai4a08.png", 3}, {"bgai4a16.png", 3},
    {"bgan6a08.png", 3}, {"bgan6a16.png", 3}, {"bgbn4a08.png", 3}, {"bggn4a16.png", 3},
    {"bgwn6a08.png", 3}, {"bgyn6a16.png", 3}, {"ccwn2c08.png", 0}, {"ccwn3p08.png", 0},
    {"cdfn2c08.png", 0}, {"cdhn2c08.png", 0}, {"cdsn2c08.png", 0}, {"cdun2c08.png", 0},
    {"ch1n3p04.png", 0}, {"ch2n3p08.png", 0}, {"cm0n0g04.png", 0}, {"cm7n0g04.png", 0},
    {"cm9n0g04.png", 0}, {"cs3n2c16.png", 0}, {"cs3n3p08.png", 0}, {"cs5n2c08.png", 0},
    {"cs5n3p08.png", 0}, {"cs8n2c08.png", 0}, {"cs8n3p08.png", 0}, {"ct0n0g04.png", 0},
    {"ct1n0g04.png", 0}, {"cten0g04.png", 0}, {"ctfn0g04.png", 0}, {"ctgn0g04.png", 0},
    {"cthn0g04.png", 0}, {"ctjn0g04.png", 0}, {"ctzn0g04.png", 0}, {"exif2c08.png", 0},
    {"f00n0g08.png", 0}, {"f00n2c08.png", 0}, {"f01n0g08.png", 0}, {"f01n2c08.png", 0},
    {"f02n0g08.png", 0}, {"f02n2c08.png", 0}, {"f03n0g08.png", 0}, {"f03n2c08.png", 0},
    {"f04n0g08.png", 0}, {"f04n2c08.png", 0}, {"f99n0g04.png", 0}, {"g03n0g16.png", 0},
    {"g03n2c08.png", 0}, {"g03n3p04.png", 0}, {"g04n0g16.png", 0}, {"g04n2c08.png", 0},
    {"g04n3p04.png", 0}, {"g05n0g16.png", 0}, {"g05n2c08.png", 0}, {"g05n3p04.png", 0},
    {"g07n0g16.png", 0}, {"g07n2c08.png", 0}, {"g07n3p04.png", 0}, {"g10n0g16.png", 0},
    {"g10n2c08.png", 0}, {"g10n3p04.png", 0}, {"g25n0g16.png", 0}, {"g25n2c08.png", 0},
    {"g25n3p04.png", 0}, {"oi1n0g16.png", 0}, {"oi1n2c16.png", 0}, {"oi2n0g16.png", 0},
    {"oi2n2c16.png", 0}, {"oi4n0g16.png", 0}, {"oi4n2c16.png", 0}, {"oi9n0g16.png", 0},
    {"oi9n2c16.png", 0}, {"pp0n2c16.png", 0}, {"pp0n6a08.png", 3}, {"ps1n0g08.png", 0},
    {"ps1n2c16.png", 0}, {"ps2n0g08.png", 0}, {"ps2n2c16.png", 0}, {"s01i3p01.png", 0},
    {"s01n3p01.png", 0}, {"s02i3p01.png", 0}, {"s02n3p01.png", 0}, {"s03i3p01.png", 0},
    {"s03n3p01.png", 0}, {"s04i3p01.png", 0}, {"s04n3p01.png", 0}, {"s05i3p02.png", 0},
    {"s05n3p02.png", 0}, {"s06i3p02.png", 0}, {"s06n3p02.png", 0}, {"s07i3p02.png", 0},
    {"s07n3p02.png", 0}, {"s08i3p02.png", 0}, {"s08n3p02.png", 0}, {"s09i3p02.png", 0},
    {"s09n3p02.png", 0}, {"s32i3p04.png", 0}, {"s32n3p04.png", 0}, {"s33i3p04.png", 0},
    {"s33n3p04.png", 0}, {"s34i3p04.png", 0}, {"s34n3p04.png", 0}, {"s35i3p04.png", 0},
    {"s35n3p04.png", 0}, {"s36i3p04.png", 0}, {"s36n3p04.png", 0}, {"s37i3p04.png", 0},
    {"s37n3p04.png", 0}, {"s38i3p04.png", 0}, {"s38n3p04.png", 0}, {"s39i3p04.png", 0},
    {"s39n3p04.png", 0}, {"s40i3p04.png", 0}, {"s40n3p04.png", 0}, {"tbbn0g04.png", 0},
    {"tbbn2c16.png", 0}, {"tbbn3p08.png", 3}, {"tbgn2c16.png", 0}, {"tbgn3p08.png", 3},
    {"tbrn2c08.png", 0}, {"tbwn0g16.png", 0}, {"tbwn3p08.png", 3}, {"tbyn3p08.png", 3},
    {"tm3n3p02.png", 3}, {"tp0n0g08.png", 0}, {"tp0n2c08.png", 0}, {"tp0n3p08.png", 0},
    {"tp1n3p08.png", 3}, {"xc1n0g08.png", 1}, {"xc9n2c08.png", 1}, {"xcrn0g04.png", 7},
    {"xcsn0g01.png", 1}, {"xd0n2c08.png", 1}, {"xd3n2c08.png", 1}, {"xd9n2c08.png", 1},
    {"xdtn0g01.png", 1}, {"xhdn0g08.png", 1}, {"xlfn0g04.png", 7}, {"xs1n0g01.png", 7},
    {"xs2n0g01.png", 7}, {"xs4n0g01.png", 7}, {"xs7n0g01.png", 7}, {"z00n2c08.png", 0},
    {"z03n2c08.png", 0}, {"z06n2c08.png", 0}, {"z09n2c08.png", 0},
};

// Counts the .png entries so the golden table can tell when a suite file has no row. It returns 0
// when the directory cannot be opened.
size_t countPngFiles(const std::string& dir) {
    size_t count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) ++count;
        }
        closedir(d);
    }
    return count;
}

TEST(PngSuite, GoldenTable) {
    QX_SKIP_WITHOUT_TESTDATA(dir, "png");
    EXPECT_EQ(countPngFiles(dir), std::size(kSuite)) << "a file of the suite has no row";
    for (const SuiteRow& row : kSuite) {
        const std::string path = dir + "/" + row.file;
        const Bytes bytes = qxTestReadFile(path);
        QxImage fromFile;
        QxImage fromMemory;
        std::string message;
        // qxTestCodeOf yields -1 when nothing is thrown, which is what a row with code 0 expects.
        // The same file is loaded from its path and from memory, and both must give the same code.
        EXPECT_EQ(qxTestCodeOf([&] { fromFile = png().qxLoadImage(path.c_str()); }, &message), row.code == 0 ? -1 : row.code)
            << row.file << ": " << message;
        EXPECT_EQ(qxTestCodeOf([&] { fromMemory = png().qxLoadImage(bytes.data(), sizeOf(bytes)); }),
                  row.code == 0 ? -1 : row.code)
            << row.file;
        // The pixel checks run only for files that should decode and did; a failed load has
        // already been reported above.
        if (row.code != 0 || fromFile.qxGetData() == nullptr) continue;
        qxTestExpectSameImage(fromFile, fromMemory, row.file);
        const Reference ref = referenceDecode(bytes);
        EXPECT_EQ(fromFile.qxGetWidth(), ref.width) << row.file;
        EXPECT_EQ(fromFile.qxGetHeight(), ref.height) << row.file;
        EXPECT_EQ(fromFile.qxGetDepth(), ref.depth) << row.file;
        // The comparison is byte for byte over the whole image, 1-bit rows included.
        EXPECT_TRUE(qxTestPixelsOf(fromFile) == ref.pixels) << row.file;
    }
}

// Transparency flattened onto white, as a reader that knows nothing of the
// handler makes it: libpng's plain expansion (tRNS becomes alpha, 16-bit
// samples keep their high byte), then (c a + 255 (255 - a) + 127) / 255 per
// channel. Checked once against Pillow's RGBA decode composited the same
// way: equal for every transparent file of the suite Pillow reads at 8 bits
// (all but the three 16-bit files with tRNS).
struct MemoryReader {
    // The read position into the in-memory file, shared with libpng's read callback through the io
    // pointer.
    const Bytes* file;
    size_t pos;
};

Reference flattenedReference(const Bytes& file, bool* transparent) {
    Reference ref;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    MemoryReader reader{&file, 0};
    // The lambda captures nothing, so it converts to libpng's plain function pointer. A short read
    // calls png_error, which jumps back to the setjmp below.
    png_set_read_fn(p, &reader, [](png_structp s, png_bytep data, png_size_t n) {
        auto* r = static_cast<MemoryReader*>(png_get_io_ptr(s));
        if (r->pos + n > r->file->size()) png_error(s, "short");
        std::memcpy(data, r->file->data() + r->pos, n);
        r->pos += n;
    });
    std::vector<unsigned char> pixels;
    // The jump target must be in place before png_read_info. Any later libpng error lands here,
    // frees both structs and returns an empty Reference.
    if (setjmp(png_jmpbuf(p)) != 0) {
        png_destroy_read_struct(&p, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        return ref;
    }
    png_read_info(p, info);
    *transparent = (png_get_color_type(p, info) & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(p, info, PNG_INFO_tRNS);
    // Expansion turns palettes into RGB, low-bit grey into 8 bits and tRNS into an alpha channel.
    // strip_16 keeps the high byte, and interlace handling lets png_read_image return finished
    // rows in one call.
    png_set_expand(p);
    png_set_strip_16(p);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    // After these transforms: 1 is grey, 2 is grey+alpha, 3 is RGB and 4 is RGBA, all at 8 bits.
    const int channels = png_get_channels(p, info);
    const size_t rowBytes = png_get_rowbytes(p, info);
    ref.width = static_cast<int>(png_get_image_width(p, info));
    ref.height = static_cast<int>(png_get_image_height(p, info));
    pixels.resize(rowBytes * ref.height);
    std::vector<png_bytep> rows(ref.height);
    for (int y = 0; y < ref.height; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_read_image(p, rows.data());
    png_destroy_read_struct(&p, &info, nullptr);

    const int colours = channels >= 3 ? 3 : 1;
    const bool alpha = channels == 2 || channels == 4;
    ref.depth = colours == 3 ? 24 : 8;
    // Rows of 8-bit samples have no padding, so stepping by the channel count walks every pixel.
    // With a = 255 the formula returns c unchanged; with c = 0 and a = 128 it gives (32385 + 127)
    // / 255 = 127.
    for (size_t i = 0; i < pixels.size(); i += channels) {
        const unsigned a = alpha ? pixels[i + colours] : 255;
        for (int c = 0; c < colours; ++c) {
            ref.pixels.push_back(static_cast<unsigned char>((pixels[i + c] * a + 255u * (255u - a) + 127u) / 255u));
        }
    }
    return ref;
}

TEST(PngSuite, TransparencyFlattensOntoWhiteOnRequest) {
    QX_SKIP_WITHOUT_TESTDATA(dir, "png");
    QxLoadOptions options;
    options.flattenAlpha = true;
    int flattened = 0;
    for (const SuiteRow& row : kSuite) {
        // Only files that decode, or are refused for their alpha (3), take part; with the option
        // set, both kinds must load.
        if (row.code != 0 && row.code != 3) continue;  // damaged files fail either way
        const std::string path = dir + "/" + row.file;
        const Bytes bytes = qxTestReadFile(path);
        bool transparent = false;
        const Reference ref = flattenedReference(bytes, &transparent);
        // The scope covers only the loads in this iteration; the reference decode above uses
        // libpng alone.
        QxLoadOptionsScope scope(options);
        QxImage fromFile;
        std::string message;
        ASSERT_EQ(qxTestCodeOf([&] { fromFile = png().qxLoadImage(path.c_str()); }, &message), -1)
            << row.file << ": " << message;
        qxTestExpectSameImage(fromFile, png().qxLoadImage(bytes.data(), sizeOf(bytes)), row.file);
        // A file with no transparency must be one that already loads without the option, and it
        // must give the same image as a load with default options.
        if (!transparent) {
            // Pages without transparency load exactly as without the setting.
            EXPECT_EQ(row.code, 0) << row.file;
            // The inner scope with default options lasts only for the comparison load.
            QxLoadOptionsScope plain(QxLoadOptions{});
            qxTestExpectSameImage(fromFile, png().qxLoadImage(path.c_str()), row.file);
            continue;
        }
        ++flattened;
        EXPECT_EQ(fromFile.qxGetWidth(), ref.width) << row.file;
        EXPECT_EQ(fromFile.qxGetDepth(), ref.depth) << row.file;
        EXPECT_TRUE(qxTestPixelsOf(fromFile) == ref.pixels) << row.file;
    }
    // This guards against the loop passing without comparing a single transparent file.
    EXPECT_GT(flattened, 0) << "the suite's alpha and tRNS files were not found";
}

// ---------------------------------------------------------------------------
// Fixtures

QxImage randomImage(int32_t width, int32_t height, int32_t depth, unsigned seed) {
    // Random bytes fill the whole row stride, padding included. The fixed seed makes every run
    // write the same image.
    QxImage image(width, height, depth);
    std::mt19937 rng(seed);
    unsigned char* data = image.qxGetData();
    for (int32_t i = 0; i < image.qxGetRowBytes() * height; ++i) data[i] = static_cast<unsigned char>(rng());
    return image;
}

// Writes a PNG with libpng, optionally with a pHYs chunk.
Bytes writePng(const QxImage& image, png_uint_32 pixelsPerMetre) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(s));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    const int depth = image.qxGetDepth();
    // Depth 1 is written as 1-bit grey and 24 as 8-bit RGB; any other depth is written as 8-bit
    // grey.
    png_set_IHDR(p, info, image.qxGetWidth(), image.qxGetHeight(), depth == 1 ? 1 : 8,
                 depth == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A value of 0 writes no pHYs chunk. Otherwise both axes get the same value in pixels per
    // metre.
    if (pixelsPerMetre != 0) png_set_pHYs(p, info, pixelsPerMetre, pixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(p, info);
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        // Rows go to libpng as the image stores them, so 1-bit rows must already be packed the way
        // PNG packs them.
        png_write_row(p, image.qxGetData() + static_cast<size_t>(y) * image.qxGetRowBytes());
    }
    // Writes the trailing chunks, IEND included, after the image data.
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

Bytes savedBytes(const QxImage& image) {
    // The bytes come from a real file written by the handler, so the round trip checks its saver
    // and not only its reader.
    const std::string path = qxTestScratchDir() + "saved.png";
    png().qxSaveImage(path.c_str(), image);
    return qxTestReadFile(path);
}

TEST(PngImage, SaveThenLoadKeepsEveryDepthExactly) {
    for (const int32_t depth : {1, 8, 24}) {
        QxImage image = randomImage(13, 7, depth, 5u + depth);
        // Padding bits are not pixels: decoded rows carry them clear.
        if (depth == 1) {
            // 13 pixels at 1 bit take two bytes per row. The second byte holds pixels 8 to 12 in
            // its top five bits, and the mask 0xF8 keeps them while clearing the three padding
            // bits.
            for (int32_t y = 0; y < 7; ++y) image.qxGetData()[y * image.qxGetRowBytes() + 1] &= 0xF8;
        }
        // Different x and y values check that each axis is saved and restored on its own.
        image.qxSetXResolution(300.0f);
        image.qxSetYResolution(150.0f);
        const Bytes bytes = savedBytes(image);
        const std::string path = qxTestScratchDir() + "again.png";
        qxTestWriteFile(path, bytes);
        const QxImage fromFile = png().qxLoadImage(path.c_str());
        // The same bytes loaded from a file and from memory must give identical images.
        qxTestExpectSameImage(fromFile, png().qxLoadImage(bytes.data(), sizeOf(bytes)), "depth " + std::to_string(depth));
        EXPECT_EQ(fromFile.qxGetDepth(), depth);
        EXPECT_EQ(fromFile.qxGetFormat(), depth == 1 ? QX_BINARY : depth == 8 ? QX_BYTE : QX_COLOR);
        EXPECT_EQ(fromFile.qxGetXResolution(), 300.0f) << "pHYs keeps the resolution";
        EXPECT_EQ(fromFile.qxGetYResolution(), 150.0f);
        EXPECT_TRUE(fromFile.qxIsResolutionKnown());
        EXPECT_TRUE(qxTestPixelsOf(fromFile) == qxTestPixelsOf(image)) << "depth " << depth;
    }
}

TEST(PngImage, PhysGivesDotsPerInch) {
    // 11811 pixels per metre times 0.0254 m per inch is 299.9994 dpi, within the 0.01 tolerance of
    // 300.
    const Bytes bytes = writePng(randomImage(4, 3, 8, 1), 11811);
    const QxImage image = png().qxLoadImage(bytes.data(), sizeOf(bytes));
    EXPECT_NEAR(image.qxGetXResolution(), 300.0f, 0.01f);
    EXPECT_NEAR(image.qxGetYResolution(), 300.0f, 0.01f);
    EXPECT_TRUE(image.qxIsResolutionInInches());
    EXPECT_TRUE(image.qxIsResolutionKnown());
    const Bytes none = writePng(randomImage(4, 3, 8, 1), 0);
    const QxImage without = png().qxLoadImage(none.data(), sizeOf(none));
    // Without pHYs the resolution reads as 0 and is marked unknown.
    EXPECT_EQ(without.qxGetXResolution(), 0.0f);
    EXPECT_FALSE(without.qxIsResolutionKnown());
}

TEST(PngImage, TruncatedInputFailsWhereItIsCut) {
    // 64 × 64 random grey bytes leave 4096 bytes of noise in IDAT, so half the file is cut inside
    // the image data.
    const Bytes whole = writePng(randomImage(64, 64, 8, 2), 0);  // noise: the data does not compress away
    struct Case {
        size_t keep;
        const char* text;
    } cases[] = {
        {30, "<QxPNGImage::qxLoadImage(...)> Unable to create PNG struct."},  // inside IHDR
        {whole.size() / 2, "<QxPNGImage::qxProcessImage()> Error during image read."},
    };
    for (const Case& c : cases) {
        const Bytes cut(whole.begin(), whole.begin() + c.keep);
        const std::string path = qxTestScratchDir() + "cut.png";
        qxTestWriteFile(path, cut);
        std::string fileMessage;
        std::string memoryMessage;
        // Both the file path and the memory path must fail with code 1 and name the same failing
        // stage.
        EXPECT_EQ(qxTestCodeOf([&] { png().qxLoadImage(path.c_str()); }, &fileMessage), 1);
        EXPECT_EQ(qxTestCodeOf([&] { png().qxLoadImage(cut.data(), sizeOf(cut)); }, &memoryMessage), 1);
        EXPECT_NE(fileMessage.find(c.text), std::string::npos) << fileMessage;
        EXPECT_NE(memoryMessage.find(c.text), std::string::npos) << memoryMessage;
    }
}

TEST(PngImage, ProbePageRuleAndPixelLimit) {
    const Bytes bytes = writePng(randomImage(16, 16, 8, 3), 0);
    // 7 bytes is shorter than the 8-byte signature, so the probe says no and a load throws 7, the
    // same code as a bad signature.
    EXPECT_TRUE(png().qxSupportImageFile(bytes.data(), sizeOf(bytes)));
    EXPECT_FALSE(png().qxSupportImageFile(bytes.data(), 7));
    EXPECT_QX_CODE(png().qxLoadImage(bytes.data(), 7), 7);
    // Pages count from 1: page 0 gives 15, and page 2 of a single-image file gives 8 with the
    // message checked below.
    EXPECT_QX_CODE(png().qxLoadImageAtPage(bytes.data(), sizeOf(bytes), 0), 15);
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { png().qxLoadImageAtPage(bytes.data(), sizeOf(bytes), 2); }, &message), 8);
    EXPECT_NE(message.find("Image only contain 1 pages. User requesting page 2."), std::string::npos);
    EXPECT_EQ(png().qxLoadImageAtPage(bytes.data(), sizeOf(bytes), 1).qxGetWidth(), 16);

    // 16 × 16 is 256 pixels, one more than the limit, so the load throws 13. The limit is
    // process-wide and is restored for later tests; an EXPECT failure does not stop that line from
    // running.
    qxSetMaxImagePixels(255);
    EXPECT_QX_CODE(png().qxLoadImage(bytes.data(), sizeOf(bytes)), 13);
    qxSetMaxImagePixels(kQxDefaultMaxImagePixels);
}

TEST(PngImage, RefusedSavesAndMissingFiles) {
    const std::string dir = qxTestScratchDir();
    // The directory "none" does not exist, so saving, loading and probing all give code 1.
    const std::string missing = dir + "none/x.png";
    EXPECT_QX_CODE(png().qxSaveImage(missing.c_str(), randomImage(2, 2, 8, 4)), 1);
    EXPECT_QX_CODE(png().qxLoadImage(missing.c_str()), 1);
    EXPECT_QX_CODE(png().qxSupportImageFile(missing.c_str()), 1);
    // A default-constructed image is refused with 5.
    EXPECT_QX_CODE(png().qxSaveImage((dir + "empty.png").c_str(), QxImage()), 5);

    // A depth the format cannot hold is refused before the file exists.
    QxImage odd = randomImage(2, 2, 8, 4);
    // Rewrites the header of the 2 × 2 image to depth 16, which the saver must refuse with 11.
    odd.qxSetHead(2, 2, 16, 0.0f, 0.0f, true);
    const std::string path = dir + "odd.png";
    EXPECT_QX_CODE(png().qxSaveImage(path.c_str(), odd), 11);
    struct stat st {};
    // stat failing shows the refused save left no file behind.
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

}  // namespace
