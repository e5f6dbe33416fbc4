// Bilinear resize of an A4 page at 300 dpi (2480 x 3508, 8-bit) to the
// feature sizes: the step of the feature driver that touches every page.
// resize_opencv.py times the baseline on the same page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/qxbenchpage.h"
#include "image/qximage.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// A page-like image: white paper, bands of dark strokes, a little noise. The
// closed form is shared with resize_opencv.py so both time the same pixels.
QxImage makePage() {
    QxImage page = QxImage::qxCreateForOverwrite(kWidth, kHeight, 8);
    qxBenchFillPage(page.qxGetData(), kWidth, kHeight);
    return page;
}

void BM_ResizeA4Grey(benchmark::State& state) {
    const QxImage page = makePage();
    const int side = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QxImage out = page.qxResizeImage(side, side);
        benchmark::DoNotOptimize(out.qxGetData());
    }
}
BENCHMARK(BM_ResizeA4Grey)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
