// Several threads loading, saving and extracting features at once must get
// exactly what one thread gets, however many threads there are. Run under
// ThreadSanitizer by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/qxlbpbatch.h"
#include "image/qximage.h"
#include "image/qxlogger.h"
#include "imageio/qxbaseimage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxmemorybasedio.h"

namespace {
// The thread count for the save/load, LBP and logger tests; the memory test uses its own kMany.
constexpr int kThreads = 4;

std::string scratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::string pattern = ::testing::TempDir() + "qxthreads_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // The trailing slash lets callers append file names directly. When mkdtemp fails, the failure
    // is recorded but the pattern is still returned.
    return std::string(name.data()) + "/";
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A page-like picture: smooth gradients with a few hard edges, so every
// codec has real work and a wrong row or plane shows.
QxImage pattern(int32_t w, int32_t h, int32_t depth, int seed) {
    QxImage img(w, h, depth);
    for (int32_t y = 0; y < h; ++y) {
        // Casting to ptrdiff_t before multiplying keeps the row offset out of int arithmetic.
        unsigned char* row = img.qxGetData() + static_cast<std::ptrdiff_t>(y) * img.qxGetRowBytes();
        for (int32_t x = 0; x < w; ++x) {
            // The diagonal gradient is XORed with 0x60 on alternate 8x8 blocks, which gives the
            // hard edges. For seed 1: at (0,0) v = 11; at (8,0) the gradient is 67, the block is
            // odd, and v = 67 ^ 0x60 = 35.
            const int v = ((x * 7 + y * 3 + seed * 11) % 256) ^ (((x / 8 + y / 8) % 2) * 0x60);
            if (depth == 24) {
                row[3 * x] = static_cast<unsigned char>(v);
                row[3 * x + 1] = static_cast<unsigned char>(255 - v);
                row[3 * x + 2] = static_cast<unsigned char>((v * 3) & 0xFF);
            } else if (depth == 8) {
                row[x] = static_cast<unsigned char>(v);
            } else if (v < 128) {
                row[x / 8] = static_cast<unsigned char>(row[x / 8] & ~(0x80 >> (x % 8)));
            }
        }
    }
    return img;
}

bool samePixels(const QxImage& a, const QxImage& b) {
    if (a.qxGetWidth() != b.qxGetWidth() || a.qxGetHeight() != b.qxGetHeight() || a.qxGetDepth() != b.qxGetDepth()) {
        return false;
    }
    // The comparison covers row bytes times height, so any padding past the width must match as
    // well.
    const std::size_t bytes = static_cast<std::size_t>(a.qxGetRowBytes()) * a.qxGetHeight();
    return std::memcmp(a.qxGetData(), b.qxGetData(), bytes) == 0;
}

// One file per registered handler that can save: its image, the path and the
// image one thread gets back from it.
struct Sample {
    std::string handler, extension;
    // source is what gets saved. expected is what one thread loads back, which lossy formats may
    // make differ from source, and it is what concurrent loads are compared against.
    QxImage source, expected;
};

std::vector<Sample> samplesOfEveryHandler(const std::string& dir) {
    std::vector<Sample> samples;
    for (const QxBaseImage* handler : QxImageFactory::qxGetInstance()->qxGetImageObjects()) {
        std::vector<std::string> extensions;
        qxTokenize(handler->qxGetExtensions(), extensions, ",");
        // Handlers that list no extension are skipped; the first listed extension names the files.
        if (extensions.empty()) continue;
        // The first depth the handler writes (a bilevel-only format takes 1).
        for (const int32_t depth : {24, 8, 1}) {
            // Odd sizes of 61 by 47 mean 1-bit rows end in the middle of a byte.
            Sample s{handler->qxGetName(), extensions[0], pattern(61, 47, depth, 1), QxImage()};
            const std::string path = dir + "ref_" + s.handler + "." + s.extension;
            try {
                s.source.qxSaveImage(path.c_str());
                s.expected.qxLoadImage(path.c_str());
            } catch (const QxException&) {
                // If saving or reloading fails at this depth, the next depth is tried; a handler
                // that fails at all three gets no sample.
                continue;
            }
            samples.push_back(std::move(s));
            break;
        }
    }
    return samples;
}
}  // namespace

TEST(Threads, EveryHandlerSavesAndLoadsConcurrently) {
    const std::string dir = scratchDir();
    const std::vector<Sample> samples = samplesOfEveryHandler(dir);
    ASSERT_FALSE(samples.empty());
    // Each thread saves every sample to its own file and loads it back from
    // the file, from memory and by page, several rounds over.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (const Sample& s : samples) {
                    // Per-thread file names keep threads from overwriting each other's files.
                    const std::string path = dir + "t" + std::to_string(t) + "_" + s.handler + "." + s.extension;
                    try {
                        s.source.qxSaveImage(path.c_str());
                        QxImage fromFile(path.c_str());
                        const std::vector<unsigned char> bytes = readFile(path);
                        QxImage fromMemory(bytes.data(), static_cast<int32_t>(bytes.size()));
                        // Loading page 1 explicitly goes through the paged path, which must give
                        // the same pixels.
                        const QxImage page = QxImage::qxLoadImageAtPage(path.c_str(), 1);
                        if (!samePixels(fromFile, s.expected) || !samePixels(fromMemory, s.expected) ||
                            !samePixels(page, s.expected)) {
                            failures[t] += s.handler + ": pixels differ from one thread's; ";
                        }
                    } catch (const QxException& e) {
                        failures[t] += s.handler + ": " + e.what() + "; ";
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(Threads, ManyThreadsLoadFromMemoryAtOnce) {
    const std::string dir = scratchDir();
    const std::vector<Sample> samples = samplesOfEveryHandler(dir);
    ASSERT_FALSE(samples.empty());
    std::vector<std::vector<unsigned char>> encoded;
    // The reference files are read once here; the threads only read these buffers.
    for (const Sample& s : samples) encoded.push_back(readFile(dir + "ref_" + s.handler + "." + s.extension));

    // Every thread keeps a memory stream open until all of them hold one,
    // so far more in-memory files are open at once than any small table
    // holds, and then loads every sample from memory while it is open.
    constexpr int kMany = 48;
    std::mutex mutex;
    std::condition_variable allOpen;
    int open = 0;
    std::vector<std::string> failures(kMany);
    std::vector<std::thread> threads;
    for (int t = 0; t < kMany; ++t) {
        threads.emplace_back([&, t] {
            const unsigned char byte = 0;
            // A one-byte stream that each thread keeps open for the whole test.
            QxMemoryBasedIO held(&byte, 1, "r");
            {
                std::unique_lock<std::mutex> lock(mutex);
                // A barrier: the last thread to arrive wakes the others. The wait predicate also
                // covers threads that arrive after the notify and any spurious wakeups.
                if (++open == kMany) allOpen.notify_all();
                allOpen.wait(lock, [&] { return open == kMany; });
            }
            // Checked after the barrier, while all 48 streams are open.
            if (held.qxGetSize() != 1) failures[t] += "the held stream did not open; ";
            for (int round = 0; round < 4; ++round) {
                for (std::size_t i = 0; i < samples.size(); ++i) {
                    try {
                        const QxImage image(encoded[i].data(), static_cast<int32_t>(encoded[i].size()));
                        if (!samePixels(image, samples[i].expected)) failures[t] += samples[i].handler + ": pixels; ";
                    } catch (const QxException& e) {
                        failures[t] += samples[i].handler + ": " + e.what() + "; ";
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kMany; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(Threads, LbpPipelineOnFourThreadsEqualsOneThread) {
    const std::string dir = scratchDir();
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i) {
        const std::string path = dir + "page_" + std::to_string(i) + ".jpg";
        pattern(90 + i, 70 + 2 * i, i % 3 == 0 ? 24 : 8, i).qxSaveImage(path.c_str());
        files.push_back(path);
    }
    // The missing file sits at index 5, so the results from index 5 onward are shifted by one.
    files.insert(files.begin() + 5, dir + "missing.jpg");  // one failure in the middle

    auto run = [&](int32_t jobs) {
        std::vector<QxLBPResult> results;
        std::vector<std::size_t> order;
        // The callback appends without a lock and requires order[i] == i, so delivery must come
        // one call at a time and in input order, even with several jobs.
        QxLBPBatch::qxRun(files, 32, jobs, [&](std::size_t i, QxLBPResult& r) {
            order.push_back(i);
            results.push_back(r);
        });
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << "delivered out of order";
        return results;
    };
    const std::vector<QxLBPResult> serial = run(1);
    const std::vector<QxLBPResult> parallel = run(kThreads);
    ASSERT_EQ(serial.size(), files.size());
    ASSERT_EQ(parallel.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(parallel[i].histogram, serial[i].histogram) << files[i];
        EXPECT_EQ(parallel[i].error, serial[i].error) << files[i];
        // Only the missing file at index 5 fails, and it must fail the same way in both runs.
        EXPECT_EQ(serial[i].qxOk(), i != 5) << files[i];
    }
}

// The per-item work that needs no order (each item's own output file) runs
// once per item on whichever thread computed it, before the item is
// delivered, and what it leaves is what delivery sees.
TEST(Threads, StoreRunsOncePerItemBeforeItsDelivery) {
    const std::string dir = scratchDir();
    std::vector<QxLBPItem> items;
    for (int i = 0; i < 24; ++i) {
        const std::string path = dir + "store_" + std::to_string(i) + ".png";
        pattern(40 + i, 30 + i, 8, i).qxSaveImage(path.c_str());
        items.push_back({path, 0});
    }
    // The missing file sits at index 3; delivery must report it as failed.
    items.insert(items.begin() + 3, QxLBPItem{dir + "missing.png", 0});
    for (const int32_t jobs : {1, 2, kThreads}) {
        // Atomic counters, since store runs on worker threads and may run for different items at
        // once.
        std::vector<std::atomic<int>> stored(items.size());
        std::vector<std::size_t> order;
        const QxLBPBatch::Store store = [&](std::size_t i, QxLBPResult& r) {
            stored[i].fetch_add(1);
            // The appended -1 can only come from this call, so seeing it at delivery shows store
            // ran first and that its change reached delivery.
            if (r.qxOk()) r.histogram.push_back(-1);  // a mark only this call leaves
        };
        QxLBPBatch::qxRun(items, 16, jobs, store, [&](std::size_t i, QxLBPResult& r) {
            order.push_back(i);
            // Exactly one store call per item, which rules out both skipped and repeated store
            // calls.
            EXPECT_EQ(stored[i].load(), 1) << "item " << i << ", jobs " << jobs;
            if (r.qxOk()) {
                // 257 is the histogram's 256 entries plus the one mark.
                ASSERT_EQ(r.histogram.size(), 257u);
                EXPECT_EQ(r.histogram.back(), -1);
            }
            EXPECT_EQ(r.qxOk(), i != 3);
        });
        ASSERT_EQ(order.size(), items.size());
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << "jobs " << jobs;
    }
}

TEST(Threads, LoggerWritesEachLineWhole) {
    const std::string path = scratchDir() + "log.txt";
    QxLogger* logger = QxLogger::qxGetInstance();
    // Sends the log to this file for the test; the calls after the joins set type 2 and level 3.
    logger->qxSetLogType(3, path.c_str());
    logger->qxSetLogLevel(2);
    const std::string line(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Odd iterations pass the line with no newline, yet the count below expects every
                // call to end exactly one line.
                if (i % 2) logger->qxPrint(line, 2);
                else logger->qxPrintf(2, "%d:%s\n", t, line.c_str());
            }
        });
    }
    for (std::thread& th : threads) th.join();
    logger->qxSetLogType(2);
    logger->qxSetLogLevel(3);
    std::ifstream in(path);
    int lines = 0;
    for (std::string text; std::getline(in, text); ++lines) {
        const bool plain = text == line;
        // kThreads is 4, so t is one digit and a numbered line is "t:" followed by the 200 x's,
        // two characters longer than line.
        const bool numbered = text.size() == line.size() + 2 && text[1] == ':' && text.substr(2) == line;
        EXPECT_TRUE(plain || numbered) << "interleaved line: " << text.substr(0, 40);
    }
    // 4 threads times 200 calls gives 800 lines; a lost or split line changes the count.
    EXPECT_EQ(lines, kThreads * 200);
}
