// Loading and saving a 24-bit BMP page (A4 at 300 dpi, 2480 x 3508) beside
// the floor any loader or saver of those bytes has: one fread of the whole
// file into a new buffer, one fwrite of it.
//
// `bench_bmp --write-page PATH` only writes the page and exits, so
// run.d/40-bmp.sh can time other programs on the same file; `bench_bmp
// --pairs RUNS` alternates our load and save with their floors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/qxbenchpair.h"
#include "image/qximage.h"
#include "imageio/qxbmpimage.h"

namespace {
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// Paper with bands of dark strokes and a little noise per channel.
QxImage makePage() {
    QxImage page = QxImage::qxCreateForOverwrite(kWidth, kHeight, 24);
    unsigned char* p = page.qxGetData();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const int base = ((y / 40) % 2 == 1 && (x / 7 + y / 5) % 5 == 0) ? 30 : 220;
            p[0] = static_cast<unsigned char>(base + (x * 31 + y * 17) % 30);
            p[1] = static_cast<unsigned char>(base + (x * 7 + y * 3) % 25);
            p[2] = static_cast<unsigned char>(base + (x + y * 13) % 35);
        }
    }
    return page;
}

std::string scratch(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qxbench_" + name;
}

// The page written once by our encoder, and its bytes.
struct PageFile {
    std::string path = scratch("page.bmp");
    std::vector<unsigned char> bytes;
    PageFile() {
        QxBMPImage::qxGetInstance()->qxSaveImage(path.c_str(), makePage());
        std::FILE* f = std::fopen(path.c_str(), "rb");
        bytes.resize(54 + static_cast<size_t>((kWidth * 3 + 3) / 4 * 4) * kHeight);
        if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    }
};

const PageFile& pageFile() {
    static const PageFile file;
    return file;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pageFile().bytes.size()));
}

// The floor with a buffer malloc hands back warm after the first round.
void BM_FreadWholeFile(benchmark::State& state) {
    const std::string& path = pageFile().path;
    const size_t size = pageFile().bytes.size();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        auto* buffer = static_cast<unsigned char*>(std::malloc(size));
        if (f == nullptr || buffer == nullptr || std::fread(buffer, 1, size, f) != size) std::abort();
        std::fclose(f);
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
    setBytes(state);
}
BENCHMARK(BM_FreadWholeFile)->Unit(benchmark::kMillisecond);

// The floor of a loader that returns new memory: the buffer comes from the
// image allocator, as a decoded image's does, and is touched for the first
// time by the read.
void BM_FreadIntoNewImageBuffer(benchmark::State& state) {
    const std::string& path = pageFile().path;
    const size_t size = pageFile().bytes.size();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        QxPixelBuffer buffer(qxAllocPixels(size));
        if (f == nullptr || std::fread(buffer.get(), 1, size, f) != size) std::abort();
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.get());
    }
    setBytes(state);
}
BENCHMARK(BM_FreadIntoNewImageBuffer)->Unit(benchmark::kMillisecond);

void BM_BmpLoadFile(benchmark::State& state) {
    const std::string& path = pageFile().path;
    for (auto _ : state) {
        QxImage image = QxBMPImage::qxGetInstance()->qxLoadImage(path.c_str());
        benchmark::DoNotOptimize(image.qxGetData());
    }
    setBytes(state);
}
BENCHMARK(BM_BmpLoadFile)->Unit(benchmark::kMillisecond);

void BM_BmpLoadMemory(benchmark::State& state) {
    const std::vector<unsigned char>& bytes = pageFile().bytes;
    for (auto _ : state) {
        QxImage image = QxBMPImage::qxGetInstance()->qxLoadImage(bytes.data(), static_cast<int32_t>(bytes.size()));
        benchmark::DoNotOptimize(image.qxGetData());
    }
    setBytes(state);
}
BENCHMARK(BM_BmpLoadMemory)->Unit(benchmark::kMillisecond);

void BM_FwriteWholeFile(benchmark::State& state) {
    const std::string path = scratch("fwrite.bmp");
    const std::vector<unsigned char>& bytes = pageFile().bytes;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        std::fclose(f);
    }
    setBytes(state);
    std::remove(path.c_str());
}
BENCHMARK(BM_FwriteWholeFile)->Unit(benchmark::kMillisecond);

void BM_BmpSaveFile(benchmark::State& state) {
    const std::string path = scratch("save.bmp");
    const QxImage page = makePage();
    for (auto _ : state) QxBMPImage::qxGetInstance()->qxSaveImage(path.c_str(), page);
    setBytes(state);
    std::remove(path.c_str());
}
BENCHMARK(BM_BmpSaveFile)->Unit(benchmark::kMillisecond);
}  // namespace

// `--pairs RUNS`: our load and save alternating with one fread / fwrite of
// the same bytes, in processor time, so both sides meet the same
// neighbours on a shared machine.
int runPairs(int runs) {
    const std::string& path = pageFile().path;
    const std::vector<unsigned char>& bytes = pageFile().bytes;
    const std::string copy = scratch("fwrite.bmp");
    const std::string saved = scratch("save.bmp");
    const QxImage page = makePage();
    volatile unsigned char sink = 0;
    std::printf("processor time, fastest / median of %d runs each\n", runs);
    qxBenchPair("BMP load from file", "fread into new image buffer", runs,
                [&] { sink = QxBMPImage::qxGetInstance()->qxLoadImage(path.c_str()).qxGetData()[0]; },
                [&] {
                    std::FILE* f = std::fopen(path.c_str(), "rb");
                    QxPixelBuffer buffer(qxAllocPixels(bytes.size()));
                    if (f == nullptr || std::fread(buffer.get(), 1, bytes.size(), f) != bytes.size()) std::abort();
                    std::fclose(f);
                    sink = buffer.get()[bytes.size() / 2];
                });
    qxBenchPair("BMP save to file", "fwrite of the file's bytes", runs,
                [&] { QxBMPImage::qxGetInstance()->qxSaveImage(saved.c_str(), page); },
                [&] {
                    std::FILE* f = std::fopen(copy.c_str(), "wb");
                    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
                    std::fclose(f);
                });
    std::remove(copy.c_str());
    std::remove(saved.c_str());
    std::remove(path.c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-page") == 0) {
        QxBMPImage::qxGetInstance()->qxSaveImage(argv[2], makePage());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--pairs") == 0) return runPairs(std::max(5, std::atoi(argv[2])));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(pageFile().path.c_str());
    return 0;
}
