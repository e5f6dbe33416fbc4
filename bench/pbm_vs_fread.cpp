// Loading an A4 bitmap (2480 x 3508, binary P4) beside the floor any loader
// of those bytes has: one fread of the whole file into a new buffer from the
// image allocator (as a loaded image's pixels are). Ours both through the
// format factory (the probes included, as a user pays them) and through the
// PBM handler alone; the two sides alternate in one run.
// Usage: pbm_vs_fread <scratch dir> [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/qxbencha4.h"
#include "bench/qxbenchpair.h"
#include "image/qximage.h"
#include "imageio/qxpbmimage.h"

namespace {

// The A4 page as bits (set: white): ink where channel 0 of the shared page is dark.
QxImage makeBitmap() {
    QxImage page = QxImage::qxCreateForOverwrite(kQxBenchA4Width, kQxBenchA4Height, 1);
    const auto rowBytes = static_cast<std::size_t>(page.qxGetRowBytes());
    std::memset(page.qxGetData(), 0, rowBytes * kQxBenchA4Height);
    for (int y = 0; y < kQxBenchA4Height; ++y) {
        unsigned char* row = page.qxGetData() + y * rowBytes;
        for (int x = 0; x < kQxBenchA4Width; ++x) {
            if (qxBenchA4Sample(x, y, 0) >= 128) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
        }
    }
    return page;
}


}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 25;
    const std::string path = dir + "/page.pbm";
    QxPBMImage::qxGetInstance()->qxSaveImage(path.c_str(), makeBitmap());
    const auto bytes = static_cast<std::size_t>(qxBenchFileSize(path));

    volatile unsigned char sink = 0;
    const auto freadIntoNewBuffer = [&] {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        QxPixelBuffer buffer(qxAllocPixels(bytes));
        if (f == nullptr || std::fread(buffer.get(), 1, bytes, f) != bytes) std::abort();
        std::fclose(f);
        sink = buffer.get()[bytes / 2];
    };
    std::printf("processor time, fastest / median of %d runs each\n", runs);
    qxBenchPair("PBM P4 load (factory)", "fread into new buffer", runs,
                [&] { sink = QxImage(path.c_str()).qxGetData()[0]; }, freadIntoNewBuffer);
    qxBenchPair("PBM P4 load (handler)", "fread into new buffer", runs,
                [&] { sink = QxPBMImage::qxGetInstance()->qxLoadImage(path.c_str()).qxGetData()[0]; },
                freadIntoNewBuffer);
    std::remove(path.c_str());
    return 0;
}
