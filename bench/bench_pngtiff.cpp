// Loading a 2480 x 3508 page through the format factory: the 1-bit page as
// TIFF Group 4 and the same page as 8-bit grey PNG. The files are made by
// bench/make_pngtiff_pages.py into the folder named by QX_BENCH_PAGES
// (bench/run.d/40-pngtiff.sh does both).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "image/qximage.h"

namespace {

std::string pagePath(const char* name) {
    const char* dir = std::getenv("QX_BENCH_PAGES");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

void loadPage(benchmark::State& state, const char* name) {
    const std::string path = pagePath(name);
    for (auto _ : state) {
        QxImage image(path.c_str());
        benchmark::DoNotOptimize(image.qxGetData());
    }
}

void BM_LoadTiffG4Page(benchmark::State& state) { loadPage(state, "page_g4.tif"); }
void BM_LoadPngGreyPage(benchmark::State& state) { loadPage(state, "page_grey.png"); }

BENCHMARK(BM_LoadTiffG4Page)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadPngGreyPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
