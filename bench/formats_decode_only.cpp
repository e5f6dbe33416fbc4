// One page loaded through the format factory beside the bare library decode
// of the same file, in the same process, alternating: the CPU time of this
// thread, best of N, and their ratio.
//
// Usage: formats_decode_only pdf|jp2|webp FILE [runs, default 7] [dpi, default 300]
// The bare decodes: poppler-cpp rendering the page at the same dpi and
// size; OpenJPEG decoding into its own image; WebPDecodeRGB.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <openjpeg.h>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <webp/decode.h>

#include "image/qximage.h"
#include "imageio/qxloadoptions.h"

namespace {

// Measures the CPU time of the calling thread only, so time spent waiting on disk, and work done
// on other threads, is not counted. The result is in milliseconds: tv_sec 2 and tv_nsec 500000
// give 2000.5.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Calls work the given number of times and keeps the shortest thread CPU time. With runs of 0 or
// less it returns infinity. main calls it with 1 per round and keeps the minimum itself, so the
// two sides can alternate.
double best(int runs, const std::function<void()>& work) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        const double start = threadMs();
        work();
        fastest = std::min(fastest, threadMs() - start);
    }
    return fastest;
}

// Each decode stores one pixel here. Because the variable is volatile, the compiler cannot drop
// the decode as unused.
volatile unsigned sink;

// Renders only the first page. The pixel size comes from the crop box in points at 72 per inch: a
// 595-point width at 300 dpi gives ceil(2479.17) = 2480 columns.
void barePdf(const std::string& path, double dpi) {
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    std::unique_ptr<poppler::page> page(document->create_page(0));
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_bgr24);
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0,
                                                      static_cast<int>(std::ceil(box.width() * dpi / 72)),
                                                      static_cast<int>(std::ceil(box.height() * dpi / 72)));
    sink = static_cast<unsigned char>(image.const_data()[0]);
}

void bareJp2(const std::string& path) {
    // Only a lower-case ".jp2" suffix selects the JP2 container codec. Any other name, including
    // ".JP2", is decoded as a raw J2K codestream.
    const bool jp2 = path.size() > 4 && path.compare(path.size() - 4, 4, ".jp2") == 0;
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_image_t* image = nullptr;
    // The sink is written only when both the header read and the decode succeed. The clean-up
    // below runs either way.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)) {
        opj_end_decompress(codec, stream);
        sink = static_cast<unsigned>(image->comps[0].data[0]);
    }
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
}

void bareWebp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The file read is part of this side's timed work, since ours also starts from the path.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int width = 0;
    int height = 0;
    uint8_t* rgb = WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
    sink = rgb != nullptr ? rgb[0] : 0;
    WebPFree(rgb);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: formats_decode_only pdf|jp2|webp FILE [runs] [dpi]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string path = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    const double dpi = argc > 4 ? std::atof(argv[4]) : 300.0;
    // Sets the default load options so that a PDF loaded through QxImage renders at the same dpi
    // as barePdf.
    QxLoadOptions options;
    options.dpi = dpi;
    qxSetDefaultLoadOptions(options);

    std::function<void()> bare;
    if (kind == "pdf") {
        bare = [&] { barePdf(path, dpi); };
    } else if (kind == "jp2") {
        bare = [&] { bareJp2(path); };
    } else if (kind == "webp") {
        bare = [&] { bareWebp(path); };
    } else {
        std::fprintf(stderr, "formats_decode_only: unknown kind %s\n", kind.c_str());
        return 2;
    }
    const auto ours = [&] {
        const QxImage image(path.c_str());
        sink = image.qxGetData()[0];
    };
    // These untimed first calls absorb one-time costs before any measurement is taken.
    ours();  // warm the caches and the libraries' one-time set-up
    bare();
    double oursMs = std::numeric_limits<double>::infinity();
    double bareMs = oursMs;
    // Alternating the two sides, one call each per round, means a change in machine load hits
    // both. Each side keeps its fastest round.
    for (int round = 0; round < runs; ++round) {  // alternate, so load changes hit both
        oursMs = std::min(oursMs, best(1, ours));
        bareMs = std::min(bareMs, best(1, bare));
    }
    // Prints ours, bare and their ratio. For example, 40 ms against 32 ms prints 1.250, and a
    // value above 1 means the factory load was slower.
    std::printf("%.2f %.2f %.3f\n", oursMs, bareMs, oursMs / bareMs);
    return 0;
}
