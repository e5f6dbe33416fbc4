// Tiled Niblack-family binarization of an A4 grey page at 300 dpi
// (2480 x 3508), and PPM load and save of an A4 colour page beside one
// fread / fwrite of the same bytes. niblack_opencv.cpp and niblack_skimage.py
// time the peers on the same page (the closed form below is shared).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "imageio/qxppmimage.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// Paper, bands of dark strokes, a little noise (as in bench_convert.cpp).
int base(int x, int y) {
    const bool ink = (y / 40) % 2 == 1 && (x / 7 + y / 5) % 5 == 0;
    return ink ? 30 : 220;
}

QxImage makeGreyPage() {
    QxImage page = QxImage::qxCreateForOverwrite(kWidth, kHeight, 8);
    unsigned char* p = page.qxGetData();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) *p++ = static_cast<unsigned char>(base(x, y) + (x * 31 + y * 17) % 30);
    }
    return page;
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

void BM_NiblackA4(benchmark::State& state) {
    const QxImage page = makeGreyPage();
    const int method = static_cast<int>(state.range(0));
    const bool global = state.range(1) != 0;
    for (auto _ : state) {
        QxImage bits = QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(page, method, -0.5, global);
        benchmark::DoNotOptimize(bits.qxGetData());
    }
}
BENCHMARK(BM_NiblackA4)
    ->ArgNames({"method", "global"})
    ->Args({3, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

std::string scratchPath(const char* name) { return std::string("/tmp/qxbench_") + name; }

void BM_PpmSaveA4(benchmark::State& state) {
    const QxImage page = makeColourPage();
    const std::string path = scratchPath("save.ppm");
    for (auto _ : state) QxPPMImage::qxGetInstance()->qxSaveImage(path.c_str(), page);
    std::remove(path.c_str());
}
BENCHMARK(BM_PpmSaveA4)->Unit(benchmark::kMillisecond);

void BM_FwriteA4(benchmark::State& state) {
    const QxImage page = makeColourPage();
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
    QxPPMImage::qxGetInstance()->qxSaveImage(path.c_str(), makeColourPage());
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
    QxPPMImage::qxGetInstance()->qxSaveImage(path.c_str(), makeColourPage());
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
