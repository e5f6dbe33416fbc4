// Tiled Niblack-family binarization of an A4 grey page at 300 dpi
// (2480 x 3508), and PPM load and save of an A4 colour page beside one
// fread / fwrite of the same bytes. niblack_opencv.cpp and niblack_skimage.py
// time the peers on the same page (bench/qxbencha4.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/qxbenchpage.h"
#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "imageio/qxppmimage.h"

namespace {
constexpr int kWidth = kQxBenchA4Width;
constexpr int kHeight = kQxBenchA4Height;

void BM_NiblackA4(benchmark::State& state) {
    const QxImage page = qxBenchA4Page(8);
    const int method = static_cast<int>(state.range(0));
    const bool global = state.range(1) != 0;
    for (auto _ : state) {
        QxImage bits = QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(page, method, -0.5, global);
        benchmark::DoNotOptimize(bits.qxGetData());
    }
}
// Seven repetitions; the fastest and the median are what the report prints.
BENCHMARK(BM_NiblackA4)
    ->ArgNames({"method", "global"})
    ->Args({3, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Repetitions(7)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

std::string scratchPath(const char* name) { return std::string("/tmp/qxbench_") + name; }

void BM_PpmSaveA4(benchmark::State& state) {
    const QxImage page = qxBenchA4Page(24);
    const std::string path = scratchPath("save.ppm");
    for (auto _ : state) QxPPMImage::qxGetInstance()->qxSaveImage(path.c_str(), page);
    std::remove(path.c_str());
}
BENCHMARK(BM_PpmSaveA4)->Unit(benchmark::kMillisecond);

void BM_FwriteA4(benchmark::State& state) {
    const QxImage page = qxBenchA4Page(24);
    const std::string path = scratchPath("fwrite.ppm");
    const std::size_t bytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        std::fwrite(page.qxGetData(), 1, bytes, f);
        std::fclose(f);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_FwriteA4)->Unit(benchmark::kMillisecond);

void BM_PpmLoadA4(benchmark::State& state) {
    const std::string path = scratchPath("load.ppm");
    QxPPMImage::qxGetInstance()->qxSaveImage(path.c_str(), qxBenchA4Page(24));
    for (auto _ : state) {
        QxImage page = QxPPMImage::qxGetInstance()->qxLoadImage(path.c_str());
        benchmark::DoNotOptimize(page.qxGetData());
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_PpmLoadA4)->Unit(benchmark::kMillisecond);

// The same file's bytes into a fresh buffer with one fread.
void BM_FreadA4(benchmark::State& state) {
    const std::string path = scratchPath("fread.ppm");
    QxPPMImage::qxGetInstance()->qxSaveImage(path.c_str(), qxBenchA4Page(24));
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        QxPixelBuffer buffer(qxAllocPixels(static_cast<std::size_t>(size)));
        benchmark::DoNotOptimize(std::fread(buffer.get(), 1, static_cast<std::size_t>(size), f));
        std::fclose(f);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_FreadA4)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
