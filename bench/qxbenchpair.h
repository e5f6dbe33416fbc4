#ifndef QX_BENCH_QXBENCHPAIR_H
#define QX_BENCH_QXBENCHPAIR_H

// Times our side and its floor in the same process, alternating one run of
// each so both see the same neighbours on a shared machine, and prints the
// fastest and the median processor time of each with their ratios.
// Processor time (this process, kernel included) rather than wall time: page
// faults of fresh buffers are counted, the other programs' load is not.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

struct QxBenchFigures {
    double fastest = 0.0;  // ms
    double median = 0.0;   // ms
};

/// The size of the file at `path` in bytes, or -1 when it cannot be opened.
inline long qxBenchFileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

inline double qxBenchCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

inline QxBenchFigures qxBenchFiguresOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
    return QxBenchFigures{times.front(), median};
}

/// Runs `ours` and `floor` alternately `runs` times (after one untimed run
/// of each) and prints one line: label, both figures of each, the ratios.
template <typename Ours, typename Floor>
void qxBenchPair(const char* label, const char* floorName, int runs, Ours ours, Floor floor) {
    ours();
    floor();
    std::vector<double> oursTimes;
    std::vector<double> floorTimes;
    for (int i = 0; i < runs; ++i) {
        double t0 = qxBenchCpuMs();
        ours();
        oursTimes.push_back(qxBenchCpuMs() - t0);
        t0 = qxBenchCpuMs();
        floor();
        floorTimes.push_back(qxBenchCpuMs() - t0);
    }
    const QxBenchFigures o = qxBenchFiguresOf(oursTimes);
    const QxBenchFigures f = qxBenchFiguresOf(floorTimes);
    std::printf("%-26s ours %8.2f / %8.2f ms   %-34s %8.2f / %8.2f ms   ratio %5.2f / %5.2f\n", label, o.fastest,
                o.median, floorName, f.fastest, f.median, o.fastest / f.fastest, o.median / f.median);
}

#endif
