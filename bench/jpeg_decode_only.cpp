// Baseline for the lbpfeat benchmark: decodes every JPEG named on the command
// line with libjpeg, in one process, into a reused row buffer, and nothing
// else. This is the floor no JPEG-based feature pipeline can go below.
// By default libjpeg reads the file itself (its stdio source); with
// --memory first each file is read whole into a reused buffer and decoded
// from there, which keeps libjpeg on its fast entropy path throughout: the
// lower of the two floors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
    unsigned long checksum = 0;
    std::vector<unsigned char> rows;
    std::vector<unsigned char> bytes;
    const bool fromMemory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    for (int i = fromMemory ? 2 : 1; i < argc; ++i) {
        std::FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "jpeg_decode_only: cannot open %s\n", argv[i]);
            return 1;
        }
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        if (fromMemory) {
            std::fseek(file, 0, SEEK_END);
            bytes.resize(static_cast<size_t>(std::ftell(file)));
            std::rewind(file);
            if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return 1;
            jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        } else {
            jpeg_stdio_src(&cinfo, file);
        }
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
        constexpr int kBatch = 16;
        rows.resize(stride * kBatch);
        JSAMPROW pointers[kBatch];
        for (int r = 0; r < kBatch; ++r) pointers[r] = rows.data() + r * stride;
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, pointers, kBatch);
        }
        checksum += rows[0];
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
    }
    std::printf("%lu\n", checksum);
    return 0;
}
