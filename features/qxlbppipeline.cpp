// The page feature job shared by the programs and the Python module, and
// its parallel batch form.
#include "features/qxlbppipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "binarize/qxbitsperpixelconverter.h"
#include "features/qxlbpextractor.h"

std::array<int32_t, 256> qxPageLBPHistogram(const QxImage& image, int32_t size) {
    QxImage grey;
    const QxImage* source = &image;
    if (image.qxGetDepth() == 24) {
        grey = QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        source = &grey;
    } else if (image.qxGetDepth() == 1) {
        grey = QxBitsPerPixelConverter::qxBinary2Gray(image);
        source = &grey;
    }
    const QxImage scaled = source->qxResizeImage(size, size);
    std::array<int32_t, 256> histogram{};
    QxLBPExtractor::qxLBPHistogramBytes(scaled.qxGetData(), scaled.qxGetHeight(), scaled.qxGetWidth(),
                                        scaled.qxGetRowBytes(), histogram.data());
    return histogram;
}

namespace {
void processOne(const std::string& path, int32_t size, QxLBPBatchItem& item) {
    try {
        QxImage image(path.c_str());
        item.warning = image.qxGetWarning();
        item.histogram = qxPageLBPHistogram(image, size);
        item.ok = true;
    } catch (const QxException& e) {
        item.error = e.qxGetMessage();
        item.code = e.qxGetCode();
    } catch (const std::exception& e) {
        // Out of memory and the like: reported per file like a bad file.
        item.error = e.what();
        item.code = 13;
    }
}
}  // namespace

std::vector<QxLBPBatchItem> qxLBPBatch(const std::vector<std::string>& paths, int32_t size,
                                       int32_t jobs,
                                       const std::function<void(std::size_t)>& progress) {
    std::vector<QxLBPBatchItem> items(paths.size());
    if (jobs <= 0) jobs = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), paths.size());

    // Files are handed out one at a time from a shared counter: pages vary
    // widely in cost, and each item has its own slot, so order is kept.
    std::atomic<std::size_t> next{0};
    std::mutex progressLock;
    std::size_t done = 0;
    auto worker = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            processOne(paths[i], size, items[i]);
            if (progress) {
                const std::lock_guard<std::mutex> lock(progressLock);
                progress(++done);
            }
        }
    };
    if (threads <= 1) {
        worker();
        return items;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    return items;
}
