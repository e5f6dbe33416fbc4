// Baseline of the PNG and TIFF load benchmark: decodes one file with the
// plain library calls into one buffer, `repeats` times, and prints the mean
// processor time per decode in milliseconds (the machine is shared, so wall
// time would measure the neighbours). TIFF: TIFFReadEncodedStrip over every
// strip; PNG: png_read_row over every row.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <png.h>
#include <tiffio.h>

namespace {

unsigned long decodeTiff(const char* path) {
    TIFF* tif = TIFFOpen(path, "r");
    if (tif == nullptr) std::exit(1);
    std::vector<unsigned char> buffer(static_cast<size_t>(TIFFNumberOfStrips(tif)) * TIFFStripSize(tif));
    tmsize_t offset = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, buffer.data() + offset, -1);
        if (got < 0) std::exit(1);
        offset += got;
    }
    TIFFClose(tif);
    return buffer[buffer.size() / 2];
}

unsigned long decodePng(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) std::exit(1);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<unsigned char> buffer(rowBytes * height);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, buffer.data() + y * rowBytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return buffer[buffer.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pngtiff_decode_only tiff|png FILE [REPEATS]\n");
        return 2;
    }
    const bool tiff = std::strcmp(argv[1], "tiff") == 0;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 20;
    unsigned long checksum = 0;
    const std::clock_t start = std::clock();
    for (int i = 0; i < repeats; ++i) checksum += tiff ? decodeTiff(argv[2]) : decodePng(argv[2]);
    const double elapsed = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("%.2f %lu\n", elapsed / repeats, checksum);
    return 0;
}
