// Uses the installed library end to end: make an image, save it as JPEG,
// load it back through the factory and count its LBP codes; and the same
// page through PNG, whose library the installed one opens on first use
// (this program links only libjpeg).
#include <cstdio>
#include <string>

#include "features/qxlbpextractor.h"
#include "image/qximage.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "consumer_check.jpg";
    try {
        QxImage page(40, 30, 8);
        for (int32_t y = 0; y < 30; ++y) page.qxGetData()[y * page.qxGetRowBytes() + y] = 0;
        page.qxSaveImage(path.c_str());
        QxImage loaded(path.c_str());
        QxLBPExtractor extractor;
        int64_t sum = 0;
        for (const int32_t count : extractor.qxComputeHistogram(loaded)) sum += count;
        std::remove(path.c_str());
        const std::string png = path + ".png";
        page.qxSaveImage(png.c_str());
        const QxImage fromPng(png.c_str());
        std::remove(png.c_str());
        if (fromPng.qxGetWidth() != 40 || fromPng.qxGetData()[5 * fromPng.qxGetRowBytes() + 5] != 0) return 1;
        std::printf("consumer: %dx%d, %lld codes\n", loaded.qxGetWidth(), loaded.qxGetHeight(),
                    static_cast<long long>(sum));
        return sum == 38 * 28 ? 0 : 1;
    } catch (const QxException& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
