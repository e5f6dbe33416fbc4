// Colour-to-grey mean and global threshold of an A4 page at 300 dpi
// (2480 x 3508): the two single passes over memory on the path of every page.
// convert_opencv.py times OpenCV's cvtColor and threshold on the same pixels.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// Page-like pixels: paper, bands of dark strokes, a little noise per channel.
// The closed form is shared with convert_opencv.py.
int base(int x, int y) {
    const bool ink = (y / 40) % 2 == 1 && (x / 7 + y / 5) % 5 == 0;
    return ink ? 30 : 220;
}

QxImage makeColourPage() {
    QxImage page = QxImage::qxCreateForOverwrite(kWidth, kHeight, 24);
    unsigned char* p = page.qxGetData();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const int b = base(x, y);
            p[0] = static_cast<unsigned char>(b + (x * 31 + y * 17) % 30);
            p[1] = static_cast<unsigned char>(b + (x * 7 + y * 3) % 25);
            p[2] = static_cast<unsigned char>(b + (x + y * 13) % 35);
        }
    }
    return page;
}

QxImage makeGreyPage() {
    QxImage page = QxImage::qxCreateForOverwrite(kWidth, kHeight, 8);
    unsigned char* p = page.qxGetData();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) *p++ = static_cast<unsigned char>(base(x, y) + (x * 31 + y * 17) % 30);
    }
    return page;
}

void setRate(benchmark::State& state) {
    // Printed with an SI prefix: "pixels/s=5.2G/s" is 5200 megapixels per second.
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Color2GrayA4(benchmark::State& state) {
    const QxImage page = makeColourPage();
    for (auto _ : state) {
        QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(page);
        benchmark::DoNotOptimize(grey.qxGetData());
    }
    setRate(state);
}
BENCHMARK(BM_Color2GrayA4)->Unit(benchmark::kMillisecond);

void BM_Gray2BinaryGlobalA4(benchmark::State& state) {
    const QxImage page = makeGreyPage();
    for (auto _ : state) {
        // p >= 128, the same pixels as OpenCV's THRESH_BINARY at 127 (p > 127).
        QxImage bin = QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(page, 128);
        benchmark::DoNotOptimize(bin.qxGetData());
    }
    setRate(state);
}
BENCHMARK(BM_Gray2BinaryGlobalA4)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
