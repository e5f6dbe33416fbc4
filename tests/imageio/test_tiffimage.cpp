// The TIFF handler: the public TIFF set against libtiff's RGBA reader, page
// counting and page loads from a file and from memory, the bit layouts and
// photometric interpretations it refuses, palette unpacking, resolutions,
// and saving (Group 4 and PackBits, one strip, file and memory alike).
// Fixtures are written by libtiff in the test itself.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxtiffimage.h"
#include "qximagecompare.h"
#include "qxtesthelpers.h"
#include "tests/qxtestsupport.h"

namespace {

// Every test goes through the one handler object that qxGetInstance hands back.
const QxTIFFImage& tiff() { return *QxTIFFImage::qxGetInstance(); }

// The handler's memory calls take an int32_t length, so the byte count is narrowed; the buffers
// here are test fixtures and are assumed to fit.
int32_t sizeOf(const Bytes& bytes) { return static_cast<int32_t>(bytes.size()); }

// The expected decode of one page: depth is 1, 8 or 24 as referenceDecode chooses it, and pixels
// are in this library's row layout.
struct Reference {
    int width = 0;
    int height = 0;
    int depth = 0;
    Bytes pixels;
};

// Palette pages: the RGBA reader is given a map whose red is the index, so
// it unpacks the indices; the colours are then the real map's entries by
// their high byte (whatever libtiff guesses about 8-bit maps).
void indexColourMap(TIFF* tif, uint16_t bits, std::vector<uint16_t> real[3]) {
    // These pointers point into libtiff's own colormap storage, which TIFFSetField below replaces,
    // so the real entries are copied out first.
    uint16_t* map[3] = {};
    TIFFGetField(tif, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]);
    // One entry per index value, e.g. 4 bits gives 16 entries.
    const size_t entries = size_t(1) << bits;
    std::vector<uint16_t> red(entries);
    std::vector<uint16_t> zero(entries, 0);
    for (size_t i = 0; i < entries; ++i) {
        for (int c = 0; c < 3; ++c) real[c].push_back(map[c][i]);
        // The index goes into the high byte of red, e.g. index 5 becomes 0x0500, so the RGBA
        // reader's red output is the index itself.
        red[i] = static_cast<uint16_t>(i << 8);
    }
    // This must run before TIFFReadRGBAImageOriented; green and blue read as zero and only red is
    // used.
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), zero.data(), zero.data());
}

// The tags of the current directory that referenceDecode needs; bits and samples start at TIFF's
// own defaults of 1.
struct PageTags {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = 0;
    uint16_t alpha = EXTRASAMPLE_UNSPECIFIED;  // kind of the first extra sample
};

// Width, height and photometric stay zero when the tag is absent; bits and samples fall back to
// libtiff's defaults.
PageTags tagsOfPage(TIFF* tif) {
    PageTags t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    // Only the kind of the first extra sample is kept; with no extra samples, alpha stays
    // EXTRASAMPLE_UNSPECIFIED.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0) t.alpha = kinds[0];
    return t;
}

// An extra sample of unspecified kind counts as no alpha, so it is simply dropped.
bool hasAlpha(const PageTags& t) { return t.alpha == EXTRASAMPLE_ASSOCALPHA || t.alpha == EXTRASAMPLE_UNASSALPHA; }

// Premultiplied colour is c + 255 - a capped at 255, e.g. c 100, a 128 gives 227; straight colour
// is blended and rounded, e.g. c 200, a 128 gives (25600 + 32385 + 127) / 255 = 227.
unsigned overWhite(unsigned c, unsigned a, bool premultiplied) {
    return premultiplied ? std::min(255u, c + 255u - a) : (c * a + 255u * (255u - a) + 127u) / 255u;
}

// RGB pages of 16 bits or with unassociated alpha, which the RGBA reader
// scales or multiplies: their stored samples by scanline, the high byte of
// 16-bit ones, alpha dropped or composited onto white.
Bytes rawSampleReference(TIFF* tif, const PageTags& t, bool flatten) {
    // One decoded scanline; the indexing below assumes contiguous samples, x * samples + s.
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    Bytes pixels;
    // On the path that calls this, bits is 8 or 16, so a sample is one or two bytes.
    const int sampleBytes = t.bits / 8;
    auto sample = [&](uint32_t x, int s) {
        if (sampleBytes == 1) return unsigned(line[x * t.samples + s]);
        uint16_t v;
        // memcpy avoids an unaligned read; libtiff hands decoded 16-bit samples over in host byte
        // order, and only the high byte is kept, e.g. 0x80FF gives 128.
        std::memcpy(&v, &line[(x * t.samples + s) * 2], 2);
        return unsigned(v >> 8);
    };
    for (uint32_t y = 0; y < t.height; ++y) {
        // Sample plane 0 is the only plane of contiguous data.
        EXPECT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1);
        for (uint32_t x = 0; x < t.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                unsigned v = sample(x, c);
                // Alpha is taken as sample 3, the one after red, green and blue; without
                // flattening, the stored colour is kept unchanged.
                if (flatten && hasAlpha(t)) v = overWhite(v, sample(x, 3), t.alpha == EXTRASAMPLE_ASSOCALPHA);
                pixels.push_back(static_cast<unsigned char>(v));
            }
        }
    }
    return pixels;
}

// The expected decode of `page`, brought to this library's layout: libtiff's
// RGBA reader (orientation applied; colour multiplied by alpha, so an
// alpha page flattens to c + 255 - a), or the stored samples where the
// RGBA reader rescales them.
Reference referenceDecode(const std::string& path, int page, bool flatten = false) {
    // A failed open or page seek leaves this zeroed, so the comparisons in expectReference fail as
    // well.
    Reference ref;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // Pages are counted from 1 and libtiff directories from 0.
    if (tif == nullptr || TIFFSetDirectory(tif, static_cast<tdir_t>(page - 1)) == 0) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        if (tif != nullptr) TIFFClose(tif);
        return ref;
    }
    const PageTags t = tagsOfPage(tif);
    ref.width = static_cast<int>(t.width);
    ref.height = static_cast<int>(t.height);
    // For example, 8-bit RGB gives 24 bits per pixel and 8-bit grey plus alpha gives 16.
    const int bitsPerPixel = t.bits * t.samples;
    const bool palette = t.photometric == PHOTOMETRIC_PALETTE;
    // 8-bit grey with one extra sample decodes to one grey byte per pixel, not to RGB.
    const bool greyAndExtra = !palette && t.photometric != PHOTOMETRIC_RGB && t.samples == 2 && t.bits == 8;
    // Palette pages are always 24 deep, even at 1 or 8 bits; 1 bit per pixel gives 1, 8 bits or
    // grey plus an extra sample gives 8, and anything else gives 24.
    ref.depth = !palette && (bitsPerPixel == 1 || bitsPerPixel == 8 || greyAndExtra) ? (bitsPerPixel == 1 ? 1 : 8) : 24;
    // 16-bit RGB and unassociated alpha skip the RGBA reader, which would rescale or multiply
    // them; this path reads scanlines in stored order and applies no orientation.
    if (t.photometric == PHOTOMETRIC_RGB && (t.bits == 16 || t.alpha == EXTRASAMPLE_UNASSALPHA)) {
        ref.pixels = rawSampleReference(tif, t, flatten);
        TIFFClose(tif);
        return ref;
    }
    std::vector<uint16_t> realMap[3];
    if (palette) indexColourMap(tif, t.bits, realMap);
    // One packed ABGR word per pixel, as TIFFReadRGBAImageOriented fills it.
    std::vector<uint32_t> raster(static_cast<size_t>(t.width) * t.height);
    // ORIENTATION_TOPLEFT asks libtiff to apply the page's orientation tag and deliver the top row
    // first.
    EXPECT_EQ(TIFFReadRGBAImageOriented(tif, t.width, t.height, raster.data(), ORIENTATION_TOPLEFT, 0), 1) << path;
    TIFFClose(tif);

    // The RGBA reader's colour already carries the alpha product, so flattening uses the
    // premultiplied form of overWhite.
    const bool composite = flatten && hasAlpha(t);
    for (const uint32_t abgr : raster) {
        const unsigned a = TIFFGetA(abgr);
        const unsigned rgb[3] = {TIFFGetR(abgr), TIFFGetG(abgr), TIFFGetB(abgr)};
        // Depth 1 and 8 keep a single channel per pixel, red standing for grey; depth 24 keeps all
        // three.
        for (int c = 0; c < (ref.depth == 24 ? 3 : 1); ++c) {
            // For palette pages red is the index, set up by indexColourMap, and the colour is the
            // high byte of the real map entry.
            const unsigned v = palette ? realMap[c][TIFFGetR(abgr)] >> 8 : composite ? overWhite(rgb[c], a, true) : rgb[c];
            ref.pixels.push_back(static_cast<unsigned char>(v));
        }
    }
    // One byte per pixel is turned into the bit-packed rows that a 1-bit image holds.
    if (ref.depth == 1) ref.pixels = qxTestPackBits(ref.pixels, ref.width, ref.height);
    return ref;
}

// The options scope object is alive while load runs, so the handler sees the flatten setting
// during that call.
QxImage loadWithFlatten(bool flatten, const std::function<QxImage()>& load) {
    QxLoadOptions options;
    options.flattenAlpha = flatten;
    QxLoadOptionsScope scope(options);
    return load();
}

// Decodes `page` from the file and from memory; both must agree.
QxImage loadBothWays(const std::string& path, int page, const std::string& what, bool flatten = false) {
    const Bytes bytes = qxTestReadFile(path);
    const QxImage fromFile = loadWithFlatten(flatten, [&] { return tiff().qxLoadImageAtPage(path.c_str(), page); });
    qxTestExpectSameImage(
        fromFile, loadWithFlatten(flatten, [&] { return tiff().qxLoadImageAtPage(bytes.data(), sizeOf(bytes), page); }),
        what);
    return fromFile;
}

// Compares width, height, depth and every pixel byte with libtiff's decode of the same page and
// the same flatten setting.
void expectReference(const QxImage& image, const std::string& path, int page, const std::string& what,
                     bool flatten = false) {
    const Reference ref = referenceDecode(path, page, flatten);
    EXPECT_EQ(image.qxGetWidth(), ref.width) << what;
    EXPECT_EQ(image.qxGetHeight(), ref.height) << what;
    EXPECT_EQ(image.qxGetDepth(), ref.depth) << what;
    // A byte-for-byte match over the whole page.
    EXPECT_TRUE(qxTestPixelsOf(image) == ref.pixels) << what;
}

// One row of the public set: code is the error code expected from a load, and 0 stands for
// success.
struct SetRow {
    const char* file;
    int32_t code;  // 0: decodes as the reference
};

// The public TIFF set: 1- and 8-bit grey (also with an extra sample),
// palette, RGB and RGBA up to 16 bits per sample decode, stripped, tiled or
// in planes, BigTIFF too; other bit layouts are 3; YCbCr, CMYK and LogLuv
// are 8. Every decodable file is checked with alpha dropped and flattened.
const SetRow kSet[] = {
    {"12bit.cropped.rgb.tiff", 3}, {"12bit.cropped.tiff", 3}, {"big_g4.tif", 0}, {"bigtiff/BigTIFF.tif", 0},
    {"bigtiff/BigTIFFLong.tif", 0}, {"bigtiff/BigTIFFMotorola.tif", 0}, {"cmyk-3c-16b.tiff", 8},
    {"cmyk-3c-32b-float.tiff", 8}, {"cmyk-3c-8b.tiff", 8}, {"cmyk-4c-8b.tiff", 8},
    {"extra_bits_gray_8b.tiff", 0}, {"extra_bits_rgb_8b.tiff", 0}, {"fax4.tiff", 0},
    {"gradient-1c-32b-float.tiff", 3}, {"gradient-1c-32b.tiff", 3}, {"gradient-1c-64b-float.tiff", 3},
    {"gradient-1c-64b.tiff", 3}, {"gradient-3c-32b-float.tiff", 3}, {"gradient-3c-32b.tiff", 3},
    {"gradient-3c-64b.tiff", 3}, {"hpredict-1c-12b.tiff", 3}, {"imagemagick_group4.tiff", 0}, {"int16.tif", 3},
    {"int16_rgb.tif", 0}, {"int16_zstd.tif", 3}, {"int8.tif", 0}, {"int8_rgb.tif", 0}, {"issue_69_lzw.tiff", 3},
    {"issue_69_packbits.tiff", 3}, {"logluv-3c-16b.tiff", 8}, {"minisblack-1c-16b.tiff", 3},
    {"minisblack-1c-3b.tiff", 3}, {"minisblack-1c-5b.tiff", 3}, {"minisblack-1c-7b.tiff", 3},
    {"minisblack-1c-8b.tiff", 0}, {"minisblack-1c-i16b.tiff", 3}, {"minisblack-1c-i8b.tiff", 0},
    {"minisblack-2c-8b-alpha.tiff", 0}, {"miniswhite-1c-12b.tiff", 3}, {"miniswhite-1c-1b.tiff", 0},
    {"miniswhite-1c-3b.tiff", 3}, {"miniswhite-1c-6b.tiff", 3}, {"no_rows_per_strip.tiff", 0},
    {"palette-1c-1b.tiff", 0}, {"palette-1c-4b.tiff", 0}, {"palette-1c-8b.tiff", 0}, {"planar-rgb-u8.tif", 0},
    {"predictor-3-gray-f32.tif", 3}, {"predictor-3-rgb-f32.tif", 3}, {"quad-lzw-compat.tiff", 0},
    {"quad-tile.jpg.tiff", 8}, {"random-fp16-pred2.tiff", 3}, {"random-fp16-pred3.tiff", 3},
    {"random-fp16.tiff", 3}, {"rgb-3c-16b.tiff", 0}, {"rgb-3c-8b.tiff", 0}, {"seq/seq-1c-10b-6d739fa2.tiff", 3},
    {"seq/seq-1c-10b-hpredict-6d739fa2.tiff", 3}, {"seq/seq-1c-10b-miniswhite-6d739fa2.tiff", 3},
    {"seq/seq-1c-12b-47c39b31.tiff", 3}, {"seq/seq-1c-12b-hpredict-47c39b31.tiff", 3},
    {"seq/seq-1c-12b-miniswhite-47c39b31.tiff", 3}, {"seq/seq-1c-14b-e883657f.tiff", 3},
    {"seq/seq-1c-14b-hpredict-e883657f.tiff", 3}, {"seq/seq-1c-14b-miniswhite-e883657f.tiff", 3},
    {"seq/seq-1c-16b-bigendian-68f373a0.tiff", 3}, {"seq/seq-1c-16b-deflate-68f373a0.tiff", 3},
    {"seq/seq-1c-16b-lzw-68f373a0.tiff", 3}, {"seq/seq-1c-16b-multistrip-68f373a0.tiff", 3},
    {"seq/seq-1c-16b-tiled-68f373a0.tiff", 3}, {"seq/seq-1c-1b-71f6a21a.tiff", 0},
    {"seq/seq-1c-1b-fax3-71f6a21a.tiff", 0}, {"seq/seq-1c-1b-fax3-fillbits-71f6a21a.tiff", 0},
    {"seq/seq-1c-1b-fax3-lsb-71f6a21a.tiff", 0}, {"seq/seq-1c-1b-miniswhite-71f6a21a.tiff", 0},
    {"seq/seq-1c-24b-072a9dc9.tiff", 3}, {"seq/seq-1c-24b-hpredict-072a9dc9.tiff", 3},
    {"seq/seq-1c-24b-miniswhite-072a9dc9.tiff", 3}, {"seq/seq-1c-2b-58b25f76.tiff", 3},
    {"seq/seq-1c-32f-390fe673.tiff", 3}, {"seq/seq-1c-32f-deflate-fpredict-390fe673.tiff", 3},
    {"seq/seq-1c-3b-ef237c07.tiff", 3}, {"seq/seq-1c-3b-miniswhite-ef237c07.tiff", 3},
    {"seq/seq-1c-4b-fb92dcae.tiff", 3}, {"seq/seq-1c-4b-miniswhite-fb92dcae.tiff", 3},
    {"seq/seq-1c-4b-palette-85108c5a.tiff", 0}, {"seq/seq-1c-5b-73098d17.tiff", 3},
    {"seq/seq-1c-5b-miniswhite-73098d17.tiff", 3}, {"seq/seq-1c-64f-afa8560e.tiff", 3},
    {"seq/seq-1c-64f-deflate-fpredict-afa8560e.tiff", 3}, {"seq/seq-1c-6b-miniswhite-79cafbb6.tiff", 3},
    {"seq/seq-1c-7b-9c61ba70.tiff", 3}, {"seq/seq-1c-7b-miniswhite-9c61ba70.tiff", 3},
    {"seq/seq-1c-8b-bigendian-20f3db0c.tiff", 0}, {"seq/seq-1c-8b-bigtiff-20f3db0c.tiff", 0},
    {"seq/seq-1c-8b-deflate-20f3db0c.tiff", 0}, {"seq/seq-1c-8b-lzw-20f3db0c.tiff", 0},
    {"seq/seq-1c-8b-lzw-hpredict-20f3db0c.tiff", 0}, {"seq/seq-1c-8b-multipage-adeefdcc.tiff", 0},
    {"seq/seq-1c-8b-multistrip-20f3db0c.tiff", 0}, {"seq/seq-1c-8b-packbits-20f3db0c.tiff", 0},
    {"seq/seq-1c-8b-palette-89b39bc3.tiff", 0}, {"seq/seq-1c-8b-tiled-20f3db0c.tiff", 0},
    {"seq/seq-1c-8b-tiled-bigtiff-20f3db0c.tiff", 0}, {"seq/seq-1c-8b-tiled-deflate-20f3db0c.tiff", 0},
    {"seq/seq-1c-8b-tiled-lzw-20f3db0c.tiff", 0}, {"seq/seq-1c-i16-63af2488.tiff", 3},
    {"seq/seq-1c-i32-99fddec2.tiff", 3}, {"seq/seq-1c-i8-f8446bbe.tiff", 0},
    {"seq/seq-3c-10b-contig-d08d5dc0.tiff", 3}, {"seq/seq-3c-10b-planar-c82e8ab6.tiff", 3},
    {"seq/seq-3c-12b-contig-e6f40b4a.tiff", 3}, {"seq/seq-3c-12b-planar-e29e8e25.tiff", 3},
    {"seq/seq-3c-14b-contig-f4dcc6cc.tiff", 3}, {"seq/seq-3c-14b-planar-4dde706b.tiff", 3},
    {"seq/seq-3c-16b-bigtiff-1b40ca6e.tiff", 0}, {"seq/seq-3c-24b-contig-27b9f8ce.tiff", 3},
    {"seq/seq-3c-24b-planar-6296c0c9.tiff", 3}, {"seq/seq-3c-32f-9a471c2b.tiff", 3},
    {"seq/seq-3c-5b-contig-09f197f4.tiff", 3}, {"seq/seq-3c-64f-9fff098a.tiff", 3},
    {"seq/seq-3c-7b-contig-2e4f43c5.tiff", 3}, {"seq/seq-3c-8b-bigendian-8743c999.tiff", 0},
    {"seq/seq-3c-8b-lzw-8743c999.tiff", 0}, {"seq/seq-3c-8b-multistrip-8743c999.tiff", 0},
    {"seq/seq-3c-8b-tiled-8743c999.tiff", 0}, {"seq/seq-3c-i16-f7fcf423.tiff", 0},
    {"seq/seq-3c-i8-d7550ce4.tiff", 0}, {"seq/seq-4c-16b-cmyk-c6e52592.tiff", 8},
    {"seq/seq-4c-16b-rgba-5181991f.tiff", 0}, {"seq/seq-4c-8b-cmyk-352ac1da.tiff", 8},
    {"seq/seq-4c-8b-rgba-50969cda.tiff", 0}, {"seq/seq-4c-8b-rgba-unassoc-50969cda.tiff", 0},
    {"single-black-fp16.tiff", 3}, {"tiled-cmyk-i8.tif", 8}, {"tiled-gray-i1.tif", 0},
    {"tiled-jpeg-rgb-u8.tif", 0}, {"tiled-jpeg-ycbcr.tif", 8}, {"tiled-oversize-gray-i8.tif", 0},
    {"tiled-rect-rgb-u8.tif", 0}, {"tiled-rgb-u8.tif", 0}, {"white-fp16-pred2.tiff", 3},
    {"white-fp16-pred3.tiff", 3}, {"white-fp16.tiff", 3},
};

TEST(TiffSet, GoldenTable) {
    // Skips the test when the test data directory is absent; otherwise dir names that directory.
    QX_SKIP_WITHOUT_TESTDATA(dir, "tiff");
    // A null handler silences libtiff's warnings while the reference decodes run.
    TIFFSetWarningHandler(nullptr);  // the reference reader's own chatter
    for (const SetRow& row : kSet) {
        const std::string path = dir + "/" + row.file;
        const Bytes bytes = qxTestReadFile(path);
        std::string message;
        // qxTestCodeOf is expected to give -1 for a load that throws nothing, so success rows are
        // mapped from 0 to -1.
        EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImage(path.c_str()); }, &message), row.code == 0 ? -1 : row.code)
            << row.file << ": " << message;
        EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImage(bytes.data(), sizeOf(bytes)); }), row.code == 0 ? -1 : row.code)
            << row.file;
        // A refused file is only checked for its code, from both the file and memory.
        if (row.code != 0) continue;
        // Each decodable file is decoded twice, with alpha dropped and with alpha flattened onto
        // white, and is checked both ways each time.
        for (const bool flatten : {false, true}) {
            const std::string what = std::string(row.file) + (flatten ? " flattened" : "");
            expectReference(loadBothWays(path, 1, what, flatten), path, 1, what, flatten);
        }
    }
}

TEST(TiffSet, MultiPageFileCountsAndLoadsEveryPage) {
    // Here the macro names the file itself, so dir is the path of the multi-page file.
    QX_SKIP_WITHOUT_TESTDATA(dir, "tiff/seq/seq-1c-8b-multipage-adeefdcc.tiff");
    TIFF* tif = TIFFOpen(dir.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // libtiff's directory count is the expected page count.
    const int pages = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    // The file must have more than one page, or the loop below tests nothing beyond page 1.
    ASSERT_GT(pages, 1);
    const Bytes bytes = qxTestReadFile(dir);
    EXPECT_EQ(tiff().qxGetTotalPages(dir.c_str()), pages);
    EXPECT_EQ(tiff().qxGetTotalPages(bytes.data(), sizeOf(bytes)), pages);
    for (int page = 1; page <= pages; ++page) {
        const std::string what = "page " + std::to_string(page);
        expectReference(loadBothWays(dir, page, what), dir, page, what);
    }
}

// ---------------------------------------------------------------------------
// Fixtures

struct Page {
    // One page for writeTiff to store: a 16 x 16, 8-bit grey page unless changed.
    uint32_t width = 16;
    uint32_t height = 16;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    Bytes data;                           // rows as stored
    std::function<void(TIFF*)> extra;     // further tags
    // When set, the bytes are written raw, so a strip or tile can be stored shorter than the page
    // needs.
    tmsize_t rawBytes = -1;               // >= 0: store only this many bytes
};

// The same size and seed always give the same bytes, so a test can rebuild the expected data by
// calling this again.
Bytes pattern(size_t size, unsigned seed) {
    Bytes bytes(size);
    std::mt19937 rng(seed);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

// 8-bit grey, one byte per pixel, with as many bytes as pixels.
Page greyPage(uint32_t width, uint32_t height, unsigned seed) {
    Page page;
    page.width = width;
    page.height = height;
    page.data = pattern(size_t(width) * height, seed);
    return page;
}

// Writes the pages, uncompressed, one strip each (or only the first tile
// when the extra tags make the page tiled), as classic TIFF or with mode
// "w8" as BigTIFF; returns the file's path.
std::string writeTiff(const std::vector<Page>& pages, const char* mode = "w") {
    // Every call writes the same scratch file, so a returned path shows only the most recent
    // fixture; callers use it before writing the next one.
    const std::string path = qxTestScratchDir() + "fixture.tif";
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    for (const Page& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        // Samples are interleaved, and with no compression an encoded write stores the data as it
        // is.
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // The extra tags go after the base ones; tile sizes set here are what make TIFFIsTiled
        // true.
        if (p.extra) p.extra(tif);
        unsigned char* data = const_cast<unsigned char*>(p.data.data());
        if (TIFFIsTiled(tif)) {
            if (p.rawBytes >= 0) {
                // Only tile 0 is written, so any further tiles stay empty.
                TIFFWriteRawTile(tif, 0, data, p.rawBytes);
            } else {
                TIFFWriteEncodedTile(tif, 0, data, sizeOf(p.data));
            }
        } else {
            // One strip covers the whole page.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
            if (p.rawBytes >= 0) {
                TIFFWriteRawStrip(tif, 0, data, p.rawBytes);
            } else {
                TIFFWriteEncodedStrip(tif, 0, data, sizeOf(p.data));
            }
        }
        // Each directory written here becomes one page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

TEST(TiffImage, PagesCountAndLoadFromFileAndMemory) {
    Page bilevel;
    bilevel.width = 21;
    bilevel.height = 5;
    bilevel.bits = 1;
    // 21 pixels at 1 bit take 3 bytes per row.
    bilevel.data = pattern(3 * 5, 1);
    // The third byte holds pixels 16 to 20 in its top five bits; clearing the low three padding
    // bits lets the decoded rows equal the stored ones.
    for (size_t y = 0; y < 5; ++y) bilevel.data[y * 3 + 2] &= 0xF8;  // padding clear
    Page rgb = greyPage(7, 4, 3);
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    // Three interleaved samples per pixel, replacing the grey data.
    rgb.data = pattern(7 * 4 * 3, 3);
    const std::vector<Page> pages = {bilevel, greyPage(9, 6, 2), rgb};
    const std::string path = writeTiff(pages);
    const Bytes bytes = qxTestReadFile(path);

    EXPECT_EQ(tiff().qxGetTotalPages(path.c_str()), 3);
    EXPECT_EQ(tiff().qxGetTotalPages(bytes.data(), sizeOf(bytes)), 3);
    EXPECT_EQ(QxImage::qxGetTotalPages(bytes.data(), sizeOf(bytes)), 3) << "through the factory";
    for (int page = 1; page <= 3; ++page) {
        const QxImage image = loadBothWays(path, page, "page " + std::to_string(page));
        // Pages 1, 2 and 3 are bilevel, grey and RGB, giving depths 1, 8 and 24.
        EXPECT_EQ(image.qxGetDepth(), page == 1 ? 1 : page == 2 ? 8 : 24);
        // For these kinds the decoded rows are the stored rows byte for byte.
        EXPECT_TRUE(qxTestPixelsOf(image) == pages[page - 1].data) << "page " << page;
    }
    std::string message;
    // There is no page 4 among the 3 pages, so this gives code 15 with the invalid page message.
    EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImageAtPage(bytes.data(), sizeOf(bytes), 4); }, &message), 15);
    EXPECT_NE(message.find("<QxTIFFImage::qxLoadImage()> Invalid page number"), std::string::npos) << message;
    // Page 0 is refused with its own message, again code 15.
    EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImageAtPage(path.c_str(), 0); }, &message), 15);
    EXPECT_NE(message.find("<QxTIFFImage::qxLoadImageAtPage()> Page number can't be 0 (zero)."), std::string::npos);
}

TEST(TiffImage, RefusedPagesNameTheReason) {
    Page cmyk = greyPage(4, 4, 1);
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.data = pattern(4 * 4 * 4, 1);
    Page lab = greyPage(4, 4, 1);
    lab.samples = 3;
    lab.photometric = PHOTOMETRIC_CIELAB;
    lab.data = pattern(4 * 4 * 3, 1);
    const auto tiles16 = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    };
    // 32 x 16 with 16 x 16 tiles makes two tiles; the data is cut to one tile's 256 bytes.
    Page missingTile = greyPage(32, 16, 2);  // the second tile is never written
    missingTile.data.resize(16 * 16);
    missingTile.extra = tiles16;
    Page shortTile = greyPage(16, 16, 2);
    shortTile.extra = tiles16;
    // Only 100 of the tile's 256 bytes are stored.
    shortTile.rawBytes = 100;
    Page shortStrip = greyPage(16, 16, 3);
    shortStrip.rawBytes = 100;
    // 16-bit grey is a layout the handler refuses with code 3.
    Page sixteen = greyPage(4, 4, 4);
    sixteen.bits = 16;
    sixteen.data = pattern(4 * 4 * 2, 4);
    struct Case {
        const char* name;
        Page page;
        int32_t code;
        const char* text;
    } cases[] = {
        {"CMYK", cmyk, 8, "Photometric interpretation 5 (separated (CMYK)) is not supported"},
        {"Lab", lab, 8, "Photometric interpretation 8 (CIE L*a*b*) is not supported"},
        {"missing tile", missingTile, 4, "<QxTIFFImage::qxLoadImage()>"},
        {"short tile", shortTile, 4, "Read error on input tile"},
        {"short strip", shortStrip, 4, "<QxTIFFImage::qxLoadImage()>"},
        {"16-bit grey", sixteen, 3, "Unsupported tiff type"},
    };
    for (const Case& c : cases) {
        const std::string path = writeTiff({c.page});
        const Bytes bytes = qxTestReadFile(path);
        std::string fileMessage;
        std::string memoryMessage;
        EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImage(path.c_str()); }, &fileMessage), c.code) << c.name;
        EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImage(bytes.data(), sizeOf(bytes)); }, &memoryMessage), c.code)
            << c.name;
        EXPECT_NE(fileMessage.find(c.text), std::string::npos) << c.name << ": " << fileMessage;
        // The file load and the memory load report exactly the same message.
        EXPECT_EQ(fileMessage, memoryMessage) << c.name;
    }

    // 16 x 16 is 256 pixels, one over this limit, so the load fails with code 4; the default limit
    // is set back afterwards.
    qxSetMaxImagePixels(255);
    EXPECT_QX_CODE(tiff().qxLoadImage(writeTiff({greyPage(16, 16, 5)}).c_str()), 4);
    qxSetMaxImagePixels(kQxDefaultMaxImagePixels);
}

TEST(TiffImage, PaletteIndicesOfEveryWidthAreUnpacked) {
    for (const uint16_t bits : {1, 2, 4, 8}) {
        const uint32_t width = 11;
        const uint32_t height = 3;
        const size_t entries = size_t(1) << bits;
        std::vector<uint16_t> red(entries);
        std::vector<uint16_t> green(entries);
        std::vector<uint16_t> blue(entries);
        for (size_t i = 0; i < entries; ++i) {
            // Red rises linearly over the map, e.g. 1 bit gives {0, 65535}.
            red[i] = static_cast<uint16_t>(i * 65535 / (entries - 1));  // 0 ... 65535
            // 0xFF00 is 65280; divided by 257 it gives 254, while its high byte is 255, which is
            // what the expected pixels demand.
            green[i] = 0xFF00;                                           // 255, not 254
            blue[i] = static_cast<uint16_t>(65535 - red[i]);
        }
        // Rows are padded to whole bytes, e.g. 11 pixels at 4 bits give (44 + 7) / 8 = 6 bytes.
        const size_t rowBytes = (width * bits + 7) / 8;
        Page page;
        page.width = width;
        page.height = height;
        page.bits = bits;
        page.photometric = PHOTOMETRIC_PALETTE;
        page.data.assign(rowBytes * height, 0);
        Bytes expected;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // The index shifts by two per row, so rows differ, and it wraps at the map size.
                const size_t index = (x + 2 * y) % entries;
                // Indices are packed most significant first, e.g. 2 bits at x 1 give shift 8 - 2 -
                // 2 = 4, bits 5 and 4 of byte 0.
                const int shift = 8 - bits - static_cast<int>(x * bits % 8);
                page.data[y * rowBytes + x * bits / 8] |= static_cast<unsigned char>(index << shift);
                expected.insert(expected.end(), {static_cast<unsigned char>(red[index] >> 8), 255,
                                                 static_cast<unsigned char>(blue[index] >> 8)});
            }
        }
        // The map vectors are captured by reference, which holds because writeTiff runs within
        // this same iteration.
        page.extra = [&](TIFF* t) { TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data()); };
        const std::string path = writeTiff({page});
        const QxImage image = loadBothWays(path, 1, "palette bits " + std::to_string(bits));
        EXPECT_EQ(image.qxGetDepth(), 24);
        EXPECT_TRUE(qxTestPixelsOf(image) == expected) << "bits " << bits;
    }
}

TEST(TiffImage, WhiteIsZeroAndResolutions) {
    Page white;
    white.width = 12;
    white.height = 2;
    white.bits = 1;
    white.photometric = PHOTOMETRIC_MINISWHITE;
    // 12 pixels at 1 bit make 2 bytes per row; the low four bits of each second byte are padding.
    white.data = {0x0F, 0x30, 0xFF, 0x00};
    white.extra = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 50.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    };
    const QxImage image = tiff().qxLoadImage(writeTiff({white}).c_str());
    // Each byte is inverted for white-is-zero and the padding is cleared again, e.g. 0x30 becomes
    // 0xCF and then 0xC0, and 0x00 becomes 0xF0.
    EXPECT_TRUE(qxTestPixelsOf(image) == (Bytes{0xF0, 0xC0, 0x00, 0xF0})) << "inverted, padding clear";
    EXPECT_EQ(image.qxGetFormat(), QX_BINARY);
    // 100 per centimetre times 2.54 is 254 per inch, and 50 gives 127.
    EXPECT_FLOAT_EQ(image.qxGetXResolution(), 254.0f);
    EXPECT_FLOAT_EQ(image.qxGetYResolution(), 127.0f);
    EXPECT_TRUE(image.qxIsResolutionInInches());
    EXPECT_TRUE(image.qxIsResolutionKnown());

    // With no resolution tags the page reads as 200 by 200, not in inches and not known.
    const QxImage bare = tiff().qxLoadImage(writeTiff({greyPage(3, 3, 1)}).c_str());
    EXPECT_EQ(bare.qxGetXResolution(), 200.0f);
    EXPECT_EQ(bare.qxGetYResolution(), 200.0f);
    EXPECT_FALSE(bare.qxIsResolutionInInches());
    EXPECT_FALSE(bare.qxIsResolutionKnown());
}

TEST(TiffImage, BigTiffIsFoundByContentFromFileAndMemory) {
    // Mode "w8" writes BigTIFF, with two pages.
    const std::string path = writeTiff({greyPage(5, 3, 9), greyPage(4, 2, 10)}, "w8");
    const Bytes bytes = qxTestReadFile(path);
    // A BigTIFF header has version 43, the character '+', in byte 2.
    ASSERT_EQ(bytes[2], '+');
    EXPECT_TRUE(tiff().qxSupportImageFile(path.c_str()));
    EXPECT_TRUE(tiff().qxSupportImageFile(bytes.data(), sizeOf(bytes)));
    // A big-endian BigTIFF header is recognised from its first four bytes alone.
    const unsigned char bigEndian[] = {'M', 'M', 0, '+'};
    EXPECT_TRUE(tiff().qxSupportImageFile(bigEndian, 4));
    // Through the factory, which asks the probes.
    EXPECT_EQ(QxImage::qxGetTotalPages(path.c_str()), 2);
    // Page 2 from memory through the factory, compared with the regenerated pattern of seed 10.
    const QxImage fromMemory = QxImage::qxLoadImageAtPage(bytes.data(), sizeOf(bytes), 2);
    EXPECT_TRUE(qxTestPixelsOf(fromMemory) == greyPage(4, 2, 10).data);
    // With no file extension to go by, the factory must pick the TIFF handler by the file's
    // content.
    const std::string named = qxTestScratchDir() + "big.dat";  // no extension to go by
    qxTestWriteFile(named, bytes);
    EXPECT_TRUE(qxTestPixelsOf(QxImage(named.c_str())) == greyPage(5, 3, 9).data);
}

// Every kind of page is turned as libtiff's RGBA reader turns it.
TEST(TiffImage, OrientationAppliesToEveryKindOfPage) {
    Page bilevel = greyPage(13, 5, 1);
    bilevel.bits = 1;
    // 13 pixels at 1 bit take 2 bytes per row, over 5 rows.
    bilevel.data = pattern(2 * 5, 1);
    Page palette = greyPage(7, 4, 2);
    palette.bits = 4;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // 7 pixels at 4 bits take 4 bytes per row.
    palette.data = pattern(4 * 4, 2);
    std::vector<uint16_t> map(16 * 3);
    // Red, green and blue take 16 entries each from this one vector; the largest value is 47 *
    // 1361 = 63967, which fits in 16 bits.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 1361);
    Page rgb = greyPage(6, 3, 3);
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.data = pattern(6 * 3 * 3, 3);
    Page whiteIsZero = greyPage(9, 4, 4);
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    const Page kinds[] = {bilevel, greyPage(5, 4, 5), palette, rgb, whiteIsZero};
    for (const Page& kind : kinds) {
        // All eight orientation values, from 1 (top left) to 8 (left bottom).
        for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT; ++orientation) {
            Page page = kind;
            // orientation and page are captured by reference; writeTiff calls this before either
            // changes.
            page.extra = [&](TIFF* t) {
                TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
                if (page.photometric == PHOTOMETRIC_PALETTE) {
                    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 16, map.data() + 32);
                }
            };
            const std::string path = writeTiff({page});
            const std::string what = "photometric " + std::to_string(page.photometric) + " bits " +
                                     std::to_string(page.bits * page.samples) + " orientation " +
                                     std::to_string(orientation);
            expectReference(loadBothWays(path, 1, what), path, 1, what);
        }
    }
}

// Alpha is dropped by default (the stored colour, multiplied or not) and
// composited onto white as (c a + 255 (255 - a) + 127) / 255 on request; an
// associated (premultiplied) colour becomes c + 255 - a.
TEST(TiffImage, AlphaIsDroppedOrFlattenedOntoWhite) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t samples;
        uint16_t photometric;
        uint16_t alpha;
        Bytes stored;  // 16-bit samples little-endian, as libtiff writes them here
        Bytes dropped;
        Bytes flattened;
    } cases[] = {
        {"RGBA", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA,
         {200, 100, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255},
         {200, 100, 0, 10, 20, 30, 1, 2, 3},
         {227, 177, 127, 255, 255, 255, 1, 2, 3}},
        {"premultiplied RGBA", 8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA,
         {100, 50, 0, 128, 0, 0, 0, 0, 1, 2, 3, 255},
         {100, 50, 0, 0, 0, 0, 1, 2, 3},
         {227, 177, 127, 255, 255, 255, 1, 2, 3}},
        {"grey and alpha", 8, 2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA,
         {60, 255, 60, 0, 60, 128},
         {60, 60, 60},
         {60, 255, 157}},
        // 16 bits: the high byte of each sample (0x80FF is 128, not 129).
        {"16-bit RGBA", 16, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA,
         {0xFF, 0x80, 0x00, 0x10, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
          0x01, 0x01, 0x02, 0x02, 0x03, 0x03, 0x00, 0x80},
         {128, 16, 0, 255, 255, 255, 1, 2, 3},
         {128, 16, 0, 255, 255, 255, 128, 128, 129}},
    };
    for (const Case& c : cases) {
        Page page;
        page.width = 3;
        page.height = 1;
        page.bits = c.bits;
        page.samples = c.samples;
        page.photometric = c.photometric;
        page.data = c.stored;
        const uint16_t alpha = c.alpha;
        // alpha is captured by value, so each page carries its own case's kind of extra sample.
        page.extra = [alpha](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha); };
        const std::string path = writeTiff({page});
        // Unflattened, the stored colour is kept, whether multiplied by alpha or not.
        EXPECT_TRUE(qxTestPixelsOf(loadBothWays(path, 1, c.name, false)) == c.dropped) << c.name;
        // Flattened, e.g. straight 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177, and
        // premultiplied 100 gives 100 + 255 - 128 = 227.
        EXPECT_TRUE(qxTestPixelsOf(loadBothWays(path, 1, c.name, true)) == c.flattened) << c.name;
    }
}

// Tiled pages decode as the stripped page they were made from: small
// fixtures made once with tiffcp -t, and at test time tiffcp's tiles (also
// compressed and in planes) of the stripped peer files where it is installed.
std::string fixtureDir() { return std::string(QX_PROJECT_ROOT) + "/tests/imageio/data/tiff/"; }

// Committed pairs, each tiled file with the stripped file it was made from and the depth that file
// decodes to.
TEST(TiffImage, TiledPagesEqualTheirStrippedSource) {
    const struct {
        const char* stripped;
        const char* tiled;
        int depth;
    } committed[] = {{"strips-bilevel.tif", "tiled-bilevel.tif", 1},
                     {"strips-grey.tif", "tiled-grey.tif", 8},
                     {"strips-palette.tif", "tiled-palette.tif", 24},
                     {"strips-rgb.tif", "tiled-rgb.tif", 24},
                     {"strips-rgb.tif", "tiled-rgb-planes-lzw.tif", 24}};
    for (const auto& c : committed) {
        const QxImage stripped = tiff().qxLoadImage((fixtureDir() + c.stripped).c_str());
        EXPECT_EQ(stripped.qxGetDepth(), c.depth) << c.stripped;
        // The tiled decode must equal the stripped decode exactly, from the file and from memory.
        qxTestExpectSameImage(loadBothWays(fixtureDir() + c.tiled, 1, c.tiled), stripped, c.tiled);
    }
}

// Interleaved 8-bit RGB is decoded strip by strip straight into the rows:
// a last strip shorter than the others, each compression, and a strip cut
// short on disk (code 4, the page is not returned half filled).
TEST(TiffImage, RgbStripsLandInTheirRowsWhateverTheirHeight) {
    const uint32_t width = 7;
    const uint32_t height = 11;
    const uint32_t rowsPerStrip = 3;
    const Bytes rgb = pattern(size_t(width) * height * 3, 9);
    const auto write = [&](uint16_t compression, bool cutLastStrip) {
        const std::string path = qxTestScratchDir() + "strips.tif";
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // 7 RGB pixels make 21 bytes per row.
        const tmsize_t rowBytes = width * 3;
        // Strips start at rows 0, 3, 6 and 9, so the last strip holds only 11 - 9 = 2 rows.
        for (uint32_t y = 0, strip = 0; y < height; y += rowsPerStrip, ++strip) {
            // For example, at y 9 this is min(3, 2) * 21 = 42 bytes.
            const tmsize_t bytes = std::min(rowsPerStrip, height - y) * rowBytes;
            unsigned char* rows = const_cast<unsigned char*>(rgb.data() + y * rowBytes);
            // Only the strip at y 9 meets y + 3 >= 11; it is stored raw and one byte short.
            if (cutLastStrip && y + rowsPerStrip >= height) {
                TIFFWriteRawStrip(tif, strip, rows, bytes - 1);
            } else {
                TIFFWriteEncodedStrip(tif, strip, rows, bytes);
            }
        }
        TIFFClose(tif);
        return path;
    };
    for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
        const QxImage image = loadBothWays(write(compression, false), 1, "compression " + std::to_string(compression));
        EXPECT_EQ(image.qxGetDepth(), 24);
        EXPECT_TRUE(qxTestPixelsOf(image) == rgb) << "compression " << compression;
    }
    std::string message;
    // A cut strip fails the whole load with code 4, rather than giving a page with rows left
    // unset.
    EXPECT_EQ(qxTestCodeOf([&] { tiff().qxLoadImage(write(COMPRESSION_NONE, true).c_str()); }, &message), 4);
    EXPECT_NE(message.find("Read error on input strip"), std::string::npos) << message;
}

TEST(TiffImage, TiffcpTilesEqualTheStrippedPeerFiles) {
    // The exit status is that of command -v alone, so it tells whether tiffcp is on the path.
    if (std::system("tiffcp >/dev/null 2>&1; command -v tiffcp >/dev/null") != 0) {
        GTEST_SKIP() << "tiffcp is not installed (Debian package libtiff-tools)";
    }
    QX_SKIP_WITHOUT_TESTDATA(dir, "tiff");
    // Planes only where a pixel has several samples.
    const std::pair<const char*, bool> sources[] = {
        {"miniswhite-1c-1b.tiff", false}, {"minisblack-1c-8b.tiff", false},
        {"palette-1c-1b.tiff", false},    {"palette-1c-4b.tiff", false}, {"palette-1c-8b.tiff", false},
        {"rgb-3c-8b.tiff", true},         {"seq/seq-3c-8b-lzw-8743c999.tiff", true}};
    const char* options[] = {"-w 16 -l 16", "-w 32 -l 48 -c lzw", "-w 48 -l 16 -c packbits", "-w 16 -l 32 -p separate"};
    const std::string out = qxTestScratchDir() + "tiled.tif";
    for (const auto& [source, planes] : sources) {
        const QxImage stripped = tiff().qxLoadImage((dir + "/" + source).c_str());
        for (const char* option : options) {
            // Separate planes are tried only for sources with several samples per pixel.
            if (!planes && std::strstr(option, "separate") != nullptr) continue;
            const std::string what = std::string(source) + " " + option;
            // Both paths are single-quoted for the shell.
            const std::string command = std::string("tiffcp -t ") + option + " '" + dir + "/" + source + "' '" + out + "'";
            // The test stops if tiffcp fails, since the output file would be stale.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            qxTestExpectSameImage(loadBothWays(out, 1, what), stripped, what);
        }
    }
}

// The page walk hands over every page once, in order, from a file and from
// memory, through the handler and the factory, and stops when asked.
TEST(TiffImage, PageWalkVisitsEveryPageInOnePass) {
    const std::vector<Page> pages = {greyPage(3, 2, 1), greyPage(4, 4, 2), greyPage(2, 5, 3)};
    const std::string path = writeTiff(pages);
    const Bytes bytes = qxTestReadFile(path);
    using Walk = std::function<int32_t(const QxPageVisitor&)>;
    const std::pair<const char*, Walk> walks[] = {
        {"file", [&](const QxPageVisitor& v) { return tiff().qxVisitPages(path.c_str(), v); }},
        {"memory", [&](const QxPageVisitor& v) { return tiff().qxVisitPages(bytes.data(), sizeOf(bytes), v); }},
        {"factory", [&](const QxPageVisitor& v) { return QxImageFactory::qxGetInstance()->qxVisitPages(path.c_str(), v); }},
    };
    for (const auto& walk : walks) {
        std::vector<int32_t> seen;
        // The visitor returns true to go on, and the walk gives back the number of pages handed
        // over, here 3.
        EXPECT_EQ(walk.second([&](int32_t page, QxImage& image) {
            seen.push_back(page);
            EXPECT_TRUE(qxTestPixelsOf(image) == pages[page - 1].data) << walk.first << " page " << page;
            return true;
        }), 3) << walk.first;
        EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3})) << walk.first;
        // Page 1 returns true and page 2 returns false, so the walk stops there and counts both
        // pages, giving 2.
        EXPECT_EQ(walk.second([](int32_t page, QxImage&) { return page < 2; }), 2) << walk.first;
    }

    // A page that cannot be decoded ends the walk after the pages before it.
    Page cmyk = greyPage(2, 2, 4);
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.data = pattern(16, 4);
    const std::string broken = writeTiff({greyPage(3, 2, 1), cmyk, greyPage(2, 2, 5)});
    int32_t visited = 0;
    // The visitor always returns true, so only the failed decode can end this walk.
    EXPECT_QX_CODE(tiff().qxVisitPages(broken.c_str(), [&](int32_t, QxImage&) { return ++visited > 0; }), 8);
    // Only the page before the refused one reached the visitor.
    EXPECT_EQ(visited, 1);
}

// ---------------------------------------------------------------------------
// Saving

struct SavedTags {
    // Tags read back from a saved file; any tag that is absent stays zero.
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint32_t rowsPerStrip = 0;
    float xResolution = 0;
    float yResolution = 0;
};

// Reads only the first directory of the file.
SavedTags tagsOf(const std::string& path) {
    SavedTags tags;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &tags.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &tags.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &tags.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &tags.yResolution);
    TIFFClose(tif);
    return tags;
}

TEST(TiffImage, SaveThenLoadIsExactAndMemoryMatchesFile) {
    for (const int32_t depth : {1, 8, 24}) {
        // 300 x 100 grey is 30000 bytes: several default-sized strips' worth.
        QxImage image(depth == 1 ? 301 : 300, 100, depth);
        const Bytes noise = pattern(static_cast<size_t>(image.qxGetRowBytes()) * 100, 7u + depth);
        std::memcpy(image.qxGetData(), noise.data(), noise.size());
        if (depth == 1) {
            // Byte 37 holds pixels 296 to 303; the mask keeps only pixel 296's bit, so no bit past
            // pixel 300 is set and the round trip can match.
            for (int32_t y = 0; y < 100; ++y) image.qxGetData()[y * image.qxGetRowBytes() + 37] &= 0x80;
        }
        // An x resolution of 0 is saved as 200, as checked below, while 150 is kept.
        image.qxSetXResolution(0.0f);
        image.qxSetYResolution(150.0f);
        const std::string what = "depth " + std::to_string(depth);
        const std::string path = qxTestScratchDir() + "saved.tif";
        tiff().qxSaveImage(path.c_str(), image);
        int32_t size = 0;
        // The memory save hands back a block and its size through the out parameter; the block is
        // released with std::free.
        std::unique_ptr<unsigned char, decltype(&std::free)> block(tiff().qxSaveImageToMem(image, size), &std::free);
        // Saving to memory gives the same bytes as saving to a file.
        EXPECT_TRUE(Bytes(block.get(), block.get() + size) == qxTestReadFile(path)) << what;

        const SavedTags tags = tagsOf(path);
        // 1-bit images are saved with Group 4 and the others with PackBits.
        EXPECT_EQ(tags.compression, depth == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS) << what;
        EXPECT_EQ(tags.photometric, depth == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) << what;
        // The whole image of 100 rows goes into one strip.
        EXPECT_EQ(tags.rowsPerStrip, 100u) << what;
        EXPECT_EQ(tags.xResolution, 200.0f) << what;
        EXPECT_EQ(tags.yResolution, 150.0f) << what;

        const QxImage loaded = loadBothWays(path, 1, what);
        const QxImage fromBlock = tiff().qxLoadImage(block.get(), size);
        qxTestExpectSameImage(loaded, fromBlock, what);
        EXPECT_EQ(loaded.qxGetDepth(), depth);
        EXPECT_TRUE(qxTestPixelsOf(loaded) == qxTestPixelsOf(image)) << what;
    }
}

TEST(TiffImage, ProbeAndUnopenablePaths) {
    const unsigned char odd[] = {0x41, 0x42, 0x00, 0x2A};
    // The probe accepts these four bytes and refuses the same bytes cut to three.
    EXPECT_TRUE(tiff().qxSupportImageFile(odd, 4));
    EXPECT_FALSE(tiff().qxSupportImageFile(odd, 3));
    const unsigned char little[] = {'I', 'I', '*', 0};
    EXPECT_TRUE(tiff().qxSupportImageFile(little, 4));

    const std::string missing = qxTestScratchDir() + "none/x.tif";
    // An unopenable path gives code 2 from the probe and code 4 from loading or counting pages.
    EXPECT_QX_CODE(tiff().qxSupportImageFile(missing.c_str()), 2);
    EXPECT_QX_CODE(tiff().qxLoadImage(missing.c_str()), 4);
    EXPECT_QX_CODE(tiff().qxGetTotalPages(missing.c_str()), 4);
    // A bare four-byte header passes the probe but fails to load, with code 4.
    EXPECT_QX_CODE(tiff().qxLoadImage(odd, 4), 4);
    std::string message;
    // Saving into a directory that does not exist fails with code 1 and this exact message.
    EXPECT_EQ(qxTestCodeOf([&] { tiff().qxSaveImage(missing.c_str(), QxImage(2, 2, 8)); }, &message), 1);
    EXPECT_EQ(message, "<QxTIFFImage::qxSaveImage()> Could not open for writing");
    // Saving an empty image gives code 5.
    EXPECT_QX_CODE(tiff().qxSaveImage(missing.c_str(), QxImage()), 5);
}

}  // namespace
