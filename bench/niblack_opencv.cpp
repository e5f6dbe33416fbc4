// Baseline: OpenCV's cv::ximgproc::niBlackThreshold (Niblack and Sauvola,
// k = -0.5 and 0.5 respectively as OpenCV signs them, window 31) on the
// A4 grey page of bench_niblack_pnm.cpp, one thread. Prints the best time
// of each in milliseconds.
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/ximgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/qxbencha4.h"

namespace {
template <typename Op>
double bestMs(Op op, int rounds) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        op();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}
}  // namespace

int main() {
    cv::setNumThreads(1);
    cv::Mat page(kQxBenchA4Height, kQxBenchA4Width, CV_8UC1);
    qxBenchFillA4(page.data, static_cast<long>(page.step), 8);
    cv::Mat out;
    const double niblack = bestMs([&] {
        cv::ximgproc::niBlackThreshold(page, out, 255, cv::THRESH_BINARY, 31, -0.5, cv::ximgproc::BINARIZATION_NIBLACK);
    }, 5);
    const double sauvola = bestMs([&] {
        cv::ximgproc::niBlackThreshold(page, out, 255, cv::THRESH_BINARY, 31, 0.5, cv::ximgproc::BINARIZATION_SAUVOLA);
    }, 5);
    std::printf("opencv_niBlackThreshold_NIBLACK_A4 %.2f ms\n", niblack);
    std::printf("opencv_niBlackThreshold_SAUVOLA_A4 %.2f ms\n", sauvola);
    return 0;
}
