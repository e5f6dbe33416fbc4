// Loading an A4 colour TIFF (2480 x 3508, 8-bit RGB, interleaved) through
// the format factory beside plain libtiff on the same file, in one run:
// every strip decoded with TIFFReadEncodedStrip into one new buffer (the
// floor), and libtiff's RGBA reader into a new raster. Both buffers come
// from the image allocator, new each time, as a loaded image's pixels do.
// The pages (uncompressed, LZW, deflate; 16 rows a strip, so the last strip
// is short) are written by libtiff into the scratch folder given.
// Usage: tiff_rgb_vs_libtiff <scratch dir> [runs]
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "bench/qxbencha4.h"
#include "bench/qxbenchpair.h"
#include "image/qximage.h"

namespace {

struct Page {
    const char* name;
    uint16_t compression;
};

constexpr Page kPages[] = {{"rgb_none.tif", COMPRESSION_NONE},
                           {"rgb_lzw.tif", COMPRESSION_LZW},
                           {"rgb_deflate.tif", COMPRESSION_ADOBE_DEFLATE}};
constexpr uint32_t kRowsPerStrip = 16;

bool writePage(const std::string& path, uint16_t compression, const unsigned char* rgb) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kQxBenchA4Width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kQxBenchA4Height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const tmsize_t rowBytes = tmsize_t{kQxBenchA4Width} * 3;
    bool ok = true;
    for (uint32_t y = 0, strip = 0; ok && y < static_cast<uint32_t>(kQxBenchA4Height); y += kRowsPerStrip, ++strip) {
        const uint32_t rows = std::min<uint32_t>(kRowsPerStrip, kQxBenchA4Height - y);
        ok = TIFFWriteEncodedStrip(tif, strip, const_cast<unsigned char*>(rgb + y * rowBytes), rows * rowBytes) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// Every strip, decoded in order into one new buffer of the whole page.
unsigned char stripsIntoNewBuffer(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) std::exit(1);
    const std::size_t bytes = std::size_t{kQxBenchA4Width} * 3 * kQxBenchA4Height;
    QxPixelBuffer buffer(qxAllocPixels(bytes));
    std::size_t offset = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, buffer.get() + offset, static_cast<tmsize_t>(bytes - offset));
        if (got < 0) std::exit(1);
        offset += static_cast<std::size_t>(got);
    }
    TIFFClose(tif);
    return buffer.get()[bytes / 2];
}

// libtiff's RGBA reader into a new raster of one 32-bit word a pixel.
unsigned char rgbaIntoNewRaster(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) std::exit(1);
    const std::size_t pixels = std::size_t{kQxBenchA4Width} * kQxBenchA4Height;
    QxPixelBuffer raster(qxAllocPixels(pixels * 4));
    if (TIFFReadRGBAImageOriented(tif, kQxBenchA4Width, kQxBenchA4Height, reinterpret_cast<uint32_t*>(raster.get()),
                                  ORIENTATION_TOPLEFT, 1) == 0) {
        std::exit(1);
    }
    TIFFClose(tif);
    return raster.get()[pixels * 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;
    QxImage page = QxImage::qxCreateForOverwrite(kQxBenchA4Width, kQxBenchA4Height, 24);
    qxBenchFillA4(page.qxGetData(), page.qxGetRowBytes(), 24);
    TIFFSetWarningHandler(nullptr);

    std::printf("processor time, fastest / median of %d runs each; both libtiff sides decode into a new buffer\n",
                runs);
    for (const Page& p : kPages) {
        const std::string path = dir + "/" + p.name;
        if (!writePage(path, p.compression, page.qxGetData())) {
            std::fprintf(stderr, "libtiff could not write %s\n", path.c_str());
            return 1;
        }
        // Our bytes must be the page's, or the timing compares unlike work.
        const QxImage loaded(path.c_str());
        if (loaded.qxGetWidth() != page.qxGetWidth() || loaded.qxGetHeight() != page.qxGetHeight() ||
            loaded.qxGetDepth() != 24 ||
            std::memcmp(loaded.qxGetData(), page.qxGetData(), static_cast<std::size_t>(page.qxGetRowBytes()) *
                                                                   static_cast<std::size_t>(page.qxGetHeight())) != 0) {
            std::fprintf(stderr, "%s: the loaded page differs from the one written\n", path.c_str());
            return 1;
        }
        volatile unsigned char sink = 0;
        const std::string label = std::string("TIFF load ") + p.name;
        qxBenchPair(label.c_str(), "libtiff strips into new buffer", runs,
                    [&] { sink = QxImage(path.c_str()).qxGetData()[0]; }, [&] { sink = stripsIntoNewBuffer(path); });
        qxBenchPair(label.c_str(), "libtiff RGBA reader, new raster", runs,
                    [&] { sink = QxImage(path.c_str()).qxGetData()[0]; }, [&] { sink = rgbaIntoNewRaster(path); });
        std::remove(path.c_str());
    }
    return 0;
}
