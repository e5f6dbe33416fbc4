// Parallel LBP features over a list of files, delivered in input order.
#include "features/qxlbpbatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "binarize/qxbitsperpixelconverter.h"
#include "features/qxlbpcircular.h"
#include "features/qxlbpextractor.h"
#include "image/qxexception.h"
#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"

namespace {
const char* const kQxModule = "qxlbpbatch";

// Never lets an exception out: a worker thread has nowhere to send it.
// `compute` fills the result's feature vector and may throw.
template <typename Compute>
QxLBPResult computeOne(const Compute& compute) {
    QxLBPResult result;
    try {
        compute(result);
    } catch (const QxException& e) {
        result.histogram.clear();
        result.features.clear();
        result.error = e.qxGetMessage();
        result.code = e.qxGetCode();
    } catch (const std::exception& e) {
        // Out of memory and the like: reported per file, like a bad file.
        result.code = 13;
        result.histogram.clear();
        result.features.clear();
        result.error = e.what();
        if (result.error.empty()) result.error = "unknown failure";
    }
    return result;
}

// Results finished by the workers and not yet delivered, with the cursor of
// the next file to hand out.
class OrderedResults {
public:
    explicit OrderedResults(std::size_t count) : results(count), ready(count, 0) {}

    void put(std::size_t index, QxLBPResult&& result) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            results[index] = std::move(result);
            ready[index] = 1;
        }
        changed.notify_one();
    }

    // Moves result `index` out into `result`: waits for it when `wait`,
    // else gives false when it is not there yet.
    bool take(std::size_t index, QxLBPResult& result, bool wait) {
        std::unique_lock<std::mutex> lock(mutex);
        if (wait) {
            changed.wait(lock, [&] { return ready[index] != 0; });
        } else if (ready[index] == 0) {
            return false;
        }
        result = std::move(results[index]);
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QxLBPResult> results;
    std::vector<char> ready;
};

// Files up to this size are read whole, once, into the thread's buffer and
// decoded from there, which spares the probes' own opens and reads: the
// cost that counts for small pages. Larger files go to the handlers by
// path: their decoders read them in small blocks, where a whole-file buffer
// would cost more in fresh pages than the opens it saves (and a long
// multi-page document is read only as far as a page needs).
constexpr std::size_t kReadOnceBytes = std::size_t{1} << 20;

// A worker's file buffer: grows to the largest file read and is reused
// without clearing (every byte handed out was just read).
class FileBuffer {
public:
    unsigned char* reserve(std::size_t bytes) {
        if (bytes > capacity) {
            data.reset(new unsigned char[bytes]);
            capacity = bytes;
        }
        return data.get();
    }
    const unsigned char* bytes() const { return data.get(); }

private:
    std::unique_ptr<unsigned char[]> data;
    std::size_t capacity = 0;
};

// Reads the regular file `path` whole into `buffer`; its size, or 0 when it
// is not a readable regular file of 1 to kReadOnceBytes bytes: the caller
// then loads by path, which reports why a file cannot be read.
std::size_t readWholeFile(const std::string& path, FileBuffer& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info {};
    std::size_t size = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= kReadOnceBytes) {
        size = static_cast<std::size_t>(info.st_size);
        unsigned char* out = buffer.reserve(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, out + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done != size) size = 0;  // changed while read: load by path
    }
    ::close(fd);
    return size;
}

// Loads through the factory (one page of it when the item names one) and
// brings the image to 8-bit grey, as lbpfeat does. The load runs with grey
// wanted, so a decoder that can give grey rows (the same bytes the
// conversion below makes) never builds the colour page.
QxImage loadGrey(const QxLBPItem& item, bool* damaged) {
    QxLoadOptions options = qxGetLoadOptions();
    options.grey = true;
    const QxLoadOptionsScope scope(options);
    // Each worker keeps one buffer for the files it reads.
    thread_local FileBuffer fileBytes;
    QxImage image;
    std::size_t size = 0;
    if (item.page > 0) {
        image = QxImage::qxLoadImageAtPage(item.path.c_str(), item.page);
    } else if ((size = readWholeFile(item.path, fileBytes)) > 0) {
        image = QxImageFactory::qxGetInstance()->qxLoadImageFromFileBytes(item.path.c_str(), fileBytes.bytes(),
                                                                         static_cast<int32_t>(size));
    } else {
        image.qxLoadImage(item.path.c_str());
    }
    if (damaged != nullptr) *damaged = image.qxGetWarning();
    if (image.qxGetDepth() == 24) return QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
    if (image.qxGetDepth() == 1) return QxBitsPerPixelConverter::qxBinary2Gray(image);
    return image;
}

// The page brought to size x size. One already at that size is taken as it
// is: a scale-1 resize is exact, so it would only copy it.
QxImage squareOf(QxImage image, int32_t size) {
    if (image.qxGetWidth() == size && image.qxGetHeight() == size) return image;
    return image.qxResizeImage(size, size);
}
}  // namespace

std::vector<int32_t> QxLBPBatch::qxImageFeature(const std::string& path, int32_t size, bool* damaged) {
    return qxImageFeature(QxLBPItem{path, 0}, size, damaged);
}

std::vector<int32_t> QxLBPBatch::qxImageFeature(const QxLBPItem& item, int32_t size, bool* damaged) {
    QxLBPExtractor extractor;
    return extractor.qxComputeHistogram(squareOf(loadGrey(item, damaged), size));
}

std::vector<double> QxLBPBatch::qxImageFeatures(const std::string& path, const QxLBPSettings& settings,
                                                bool* damaged) {
    return qxImageFeatures(QxLBPItem{path, 0}, settings, damaged);
}

std::vector<double> QxLBPBatch::qxImageFeatures(const QxLBPItem& item, const QxLBPSettings& settings,
                                                bool* damaged) {
    settings.qxValidate();
    if (settings.qxIsBasic()) {
        const std::vector<int32_t> counts = qxImageFeature(item, settings.size, damaged);
        return std::vector<double>(counts.begin(), counts.end());
    }
    return QxLBPCircular::qxFeatures(squareOf(loadGrey(item, damaged), settings.size), settings);
}

int32_t QxLBPBatch::qxPagesOf(const std::string& path) {
    try {
        return std::max<int32_t>(1, QxImageFactory::qxGetInstance()->qxGetTotalPages(path.c_str()));
    } catch (const QxException&) {
        return 1;
    }
}

std::vector<std::size_t> QxLBPBatch::qxShard(std::size_t total, int32_t index, int32_t count) {
    if (count < 1 || index < 0 || index >= count) {
        QX_THROW(7, "<QxLBPBatch::qxShard()> shard " + std::to_string(index) + " of " + std::to_string(count) +
                        " is out of range (0 <= index < count)");
    }
    std::vector<std::size_t> part;
    for (std::size_t i = static_cast<std::size_t>(index); i < total; i += static_cast<std::size_t>(count)) {
        part.push_back(i);
    }
    return part;
}

namespace {
// Runs compute(i, result) then store(i, result) for i = 0..count-1 on
// `jobs` threads, the calling thread among them, and delivers the results
// in index order on the calling thread. The calling thread computes rather
// than only waiting to deliver: `jobs` threads keep `jobs` cores busy
// instead of competing with a mostly idle extra one for them.
template <typename Compute>
void runOrdered(std::size_t count, int32_t jobs, const Compute& compute, const QxLBPBatch::Store* store,
                const QxLBPBatch::Deliver& deliver) {
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), count);
    // Every load runs under the caller's options with grey set (the
    // workers are new threads, so they take them explicitly): a renderer
    // may give the grey page the features need directly.
    QxLoadOptions options = qxGetLoadOptions();
    options.grey = true;
    auto one = [&](std::size_t i) {
        QxLBPResult result = computeOne([&](QxLBPResult& r) { compute(i, r); });
        if (store != nullptr) (*store)(i, result);
        return result;
    };
    const auto runHere = [&] {
        const QxLoadOptionsScope scope(options);
        for (std::size_t i = 0; i < count; ++i) {
            QxLBPResult result = one(i);
            deliver(i, result);
        }
    };
    if (threads <= 1) return runHere();
    OrderedResults pending(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        const QxLoadOptionsScope scope(options);
        for (std::size_t i = next++; i < count; i = next++) pending.put(i, one(i));
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    // The system may refuse threads (a process limit under a batch scheduler
    // or in a container): go on with those it gave, or on this thread alone.
    try {
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    if (workers.empty()) return runHere();
    std::size_t delivered = 0;
    const auto deliverReady = [&](bool wait) {
        QxLBPResult result;
        while (delivered < count && pending.take(delivered, result, wait)) {
            deliver(delivered, result);
            ++delivered;
        }
    };
    {
        const QxLoadOptionsScope scope(options);
        for (std::size_t i = next++; i < count; i = next++) {
            pending.put(i, one(i));
            deliverReady(false);
        }
    }
    deliverReady(true);
    for (std::thread& worker : workers) worker.join();
}
}  // namespace

namespace {
std::vector<QxLBPItem> wholeFiles(const std::vector<std::string>& files) {
    std::vector<QxLBPItem> items;
    items.reserve(files.size());
    for (const std::string& file : files) items.push_back({file, 0});
    return items;
}
}  // namespace

void QxLBPBatch::qxRun(const std::vector<std::string>& files, int32_t size, int32_t jobs, const Deliver& deliver) {
    qxRun(wholeFiles(files), size, jobs, deliver);
}

void QxLBPBatch::qxRun(const std::vector<QxLBPItem>& items, int32_t size, int32_t jobs, const Deliver& deliver) {
    qxRun(items, size, jobs, Store(), deliver);
}

void QxLBPBatch::qxRun(const std::vector<QxLBPItem>& items, int32_t size, int32_t jobs, const Store& store,
                       const Deliver& deliver) {
    runOrdered(
        items.size(), jobs,
        [&](std::size_t i, QxLBPResult& r) { r.histogram = qxImageFeature(items[i], size, &r.damaged); },
        store ? &store : nullptr, deliver);
}

void QxLBPBatch::qxRun(const std::vector<std::string>& files, const QxLBPSettings& settings, int32_t jobs,
                       const Deliver& deliver) {
    qxRun(wholeFiles(files), settings, jobs, deliver);
}

void QxLBPBatch::qxRun(const std::vector<QxLBPItem>& items, const QxLBPSettings& settings, int32_t jobs,
                       const Deliver& deliver) {
    qxRun(items, settings, jobs, Store(), deliver);
}

void QxLBPBatch::qxRun(const std::vector<QxLBPItem>& items, const QxLBPSettings& settings, int32_t jobs,
                       const Store& store, const Deliver& deliver) {
    settings.qxValidate();
    runOrdered(
        items.size(), jobs,
        [&](std::size_t i, QxLBPResult& r) { r.features = qxImageFeatures(items[i], settings, &r.damaged); },
        store ? &store : nullptr, deliver);
}
