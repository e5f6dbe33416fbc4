// Measurements of an A4 page at 300 dpi (2480 x 3508, 8-bit): the ink
// centroid with the polar unwrapping around it, and the row and column sum
// profiles. imgops_opencv.py times the OpenCV baseline on the same page.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "image/qximage.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// White paper, bands of dark strokes, a little noise: the closed form is
// shared with imgops_opencv.py (and resize_opencv.py).
QxImage makePage() {
    QxImage page = QxImage::qxCreateForOverwrite(kWidth, kHeight, 8);
    unsigned char* p = page.qxGetData();
    for (int y = 0; y < kHeight; ++y) {
        const bool textLine = (y / 40) % 2 == 1;
        for (int x = 0; x < kWidth; ++x) {
            const bool ink = textLine && ((x / 7 + y / 5) % 5 == 0);
            const int noise = (x * 31 + y * 17 + (x * y) % 7) % 20;
            p[static_cast<std::size_t>(y) * kWidth + x] = static_cast<unsigned char>((ink ? 30 : 235) + noise);
        }
    }
    return page;
}

const QxImage& page() {
    static const QxImage p = makePage();
    return p;
}

void BM_Centroid(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(page().qxCentroid());
}
BENCHMARK(BM_Centroid)->Unit(benchmark::kMillisecond);

// The pipeline of the OpenCV baseline: centre, then the polar image out to
// the farthest corner, W x H.
void BM_CentroidPolar(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(page().qxCentroid());
        QxImage polar = page().qxPolarImage(true);
        benchmark::DoNotOptimize(polar.qxGetData());
    }
}
BENCHMARK(BM_CentroidPolar)->Unit(benchmark::kMillisecond);

void BM_ProfileRows(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<int> sums = page().qxProjectProfile(1);
        benchmark::DoNotOptimize(sums.data());
    }
}
BENCHMARK(BM_ProfileRows)->Unit(benchmark::kMillisecond);

void BM_ProfileColumns(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<int> sums = page().qxProjectProfile(2);
        benchmark::DoNotOptimize(sums.data());
    }
}
BENCHMARK(BM_ProfileColumns)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
