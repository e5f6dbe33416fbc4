// The GIF utilities called directly, as C-style callers do: a malloc'd copy
// of the input passes into image_read_gif, which frees it on every path;
// the canvas it returns is the caller's to destroy.
#include <cstdlib>
#include <cstring>

#include "fuzz/qxfuzz.h"
#include "imageio/qxgifutilities.h"

namespace {
volatile unsigned sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxfuzz::run(data, size, [](const unsigned char* bytes, int32_t count) {
        // malloc(0) may give null; one spare byte keeps the copy real.
        auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(count) + 1));
        if (copy == nullptr) return;
        std::memcpy(copy, bytes, static_cast<std::size_t>(count));
        gif_image* raw = nullptr;
        const int ok = image_read_gif(copy, count, &raw);
        const gif_image_ptr canvas(raw);
        if (ok != 1 || canvas == nullptr || canvas->pixels == nullptr) return;
        const std::size_t samples = static_cast<std::size_t>(canvas->width) *
                                    static_cast<std::size_t>(canvas->height) *
                                    static_cast<std::size_t>(canvas->channels);
        unsigned sum = 0;
        for (std::size_t i = 0; i < samples; ++i) sum = sum * 31u + canvas->pixels[i];
        sink = sum;
    });
}
