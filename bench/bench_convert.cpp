// Colour-to-grey mean and global threshold of an A4 page at 300 dpi
// (2480 x 3508): the two single passes over memory on the path of every page.
// convert_opencv.py times OpenCV's cvtColor and threshold on the same pixels.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench/qxbenchpage.h"
#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"

namespace {
constexpr int kWidth = kQxBenchA4Width;
constexpr int kHeight = kQxBenchA4Height;

void setRate(benchmark::State& state) {
    // Printed with an SI prefix: "pixels/s=5.2G/s" is 5200 megapixels per second.
    state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Color2GrayA4(benchmark::State& state) {
    const QxImage page = qxBenchA4Page(24);
    for (auto _ : state) {
        QxImage grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(page);
        benchmark::DoNotOptimize(grey.qxGetData());
    }
    setRate(state);
}
BENCHMARK(BM_Color2GrayA4)->Unit(benchmark::kMillisecond);

void BM_Gray2BinaryGlobalA4(benchmark::State& state) {
    const QxImage page = qxBenchA4Page(8);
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
