// Baseline: OpenCV's cv::ximgproc::niBlackThreshold (Niblack and Sauvola,
// k = -0.5 and 0.5 respectively as OpenCV signs them, window 31) on the
// A4 grey page of bench_niblack_pnm.cpp, one thread. Prints the fastest
// and the median of seven runs of each, in milliseconds of the thread's CPU
// time (so that other work on a shared machine does not count).
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/ximgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/qxbencha4.h"

namespace {
struct Times {
    double fastest;
    double median;
};

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <typename Op>
Times timeRuns(Op op, int rounds) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const double t0 = threadMs();
        op();
        ms.push_back(threadMs() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}
}  // namespace

int main() {
    cv::setNumThreads(1);
    cv::Mat page(kQxBenchA4Height, kQxBenchA4Width, CV_8UC1);
    qxBenchFillA4(page.data, static_cast<long>(page.step), 8);
    cv::Mat out;
    const Times niblack = timeRuns([&] {
        cv::ximgproc::niBlackThreshold(page, out, 255, cv::THRESH_BINARY, 31, -0.5, cv::ximgproc::BINARIZATION_NIBLACK);
    }, 7);
    const Times sauvola = timeRuns([&] {
        cv::ximgproc::niBlackThreshold(page, out, 255, cv::THRESH_BINARY, 31, 0.5, cv::ximgproc::BINARIZATION_SAUVOLA);
    }, 7);
    std::printf("opencv_niBlackThreshold_NIBLACK_A4 %.2f %.2f ms\n", niblack.fastest, niblack.median);
    std::printf("opencv_niBlackThreshold_SAUVOLA_A4 %.2f %.2f ms\n", sauvola.fastest, sauvola.median);
    return 0;
}
