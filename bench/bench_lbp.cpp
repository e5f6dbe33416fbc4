// LBP histogram of an A4 page at 300 dpi (2480 x 3508, 8-bit), and of the
// 256 x 256 square the feature jobs resize every page to.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "features/qxlbpextractor.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// A page-like image: mostly white paper with dark strokes and scanner noise.
std::vector<unsigned char> makePage(int kWidth = kWidth, int kHeight = kHeight) {
    std::vector<unsigned char> page(static_cast<size_t>(kWidth) * kHeight);
    std::mt19937 rng(42);
    for (int y = 0; y < kHeight; ++y) {
        const bool textLine = (y / 40) % 2 == 1;
        for (int x = 0; x < kWidth; ++x) {
            const bool ink = textLine && ((x / 7 + y / 5) % 5 == 0);
            const int base = ink ? 30 : 235;
            page[static_cast<size_t>(y) * kWidth + x] = static_cast<unsigned char>(base + rng() % 20);
        }
    }
    return page;
}

void BM_LBPHistogramPlainA4(benchmark::State& state) {
    const std::vector<unsigned char> page = makePage();
    int32_t result[256];
    for (auto _ : state) {
        QxLBPExtractor::qxLBPHistogramBytes(page.data(), kHeight, kWidth, kWidth, result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LBPHistogramPlainA4)->Unit(benchmark::kMillisecond);

void BM_LBPHistogramSquare256(benchmark::State& state) {
    const std::vector<unsigned char> square = makePage(256, 256);
    int32_t result[256];
    for (auto _ : state) {
        QxLBPExtractor::qxLBPHistogramBytes(square.data(), 256, 256, 256, result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["MPix/s"] = benchmark::Counter(256.0 * 256.0 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LBPHistogramSquare256)->Unit(benchmark::kMicrosecond);

// The int32 entry point, as a caller holding a widened grid would use it.
void BM_LBPHistogramInt32A4(benchmark::State& state) {
    const std::vector<unsigned char> page = makePage();
    const std::vector<int32_t> wide(page.begin(), page.end());
    int32_t result[256];
    for (auto _ : state) {
        QxLBPExtractor::qxLBPHistogram(wide.data(), kHeight, kWidth, result, 0);
        benchmark::DoNotOptimize(result);
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LBPHistogramInt32A4)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
