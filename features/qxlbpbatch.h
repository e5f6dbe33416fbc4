#ifndef QX_FEATURES_QXLBPBATCH_H
#define QX_FEATURES_QXLBPBATCH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "features/qxlbpsettings.h"

/// The outcome for one image of a batch: its 256 LBP counts, or the reason
/// it failed.
struct QxLBPResult {
    std::vector<int32_t> histogram;  // empty when the image failed (int runs)
    std::vector<double> features;    // empty when the image failed (settings runs)
    std::string error;               // the failure's message, empty on success
    int32_t code = 0;                // the failure's QxException code (13 for other failures)
    bool damaged = false;            // the decoder reported damaged but usable data
    bool qxOk() const { return error.empty(); }
};

/// One item of a batch: a file, and the page of it to take (from 1); page 0
/// loads the file without naming a page (its first page, by the format's
/// own road).
struct QxLBPItem {
    std::string path;
    int32_t page = 0;
};

/// LBP features of many images on several threads, delivered in input order
/// so the output never depends on the number of threads.
class QxLBPBatch {
public:
    QxLBPBatch() = delete;

    /// The feature of one image file, the road lbpfeat takes: load through
    /// the factory, bring to 8-bit grey (qxDownscaleColor2Gray for 24 bits,
    /// qxBinary2Gray for 1 bit), resize to size x size and count the codes.
    /// Throws what those operations throw (a missing file, an unknown
    /// format, size <= 0: code 11).
    static std::vector<int32_t> qxImageFeature(const std::string& path, int32_t size, bool* damaged = nullptr);
    /// The same for one page of the file (page 0: as above).
    static std::vector<int32_t> qxImageFeature(const QxLBPItem& item, int32_t size, bool* damaged = nullptr);

    /// The same road for any settings: grey, resized to settings.size, then
    /// the feature vector they name. For basic it holds the 256 counts of
    /// qxImageFeature(path, size) as doubles. Throws code 7 for bad
    /// settings, and what loading and resizing throw.
    static std::vector<double> qxImageFeatures(const std::string& path, const QxLBPSettings& settings,
                                               bool* damaged = nullptr);
    /// The same for one page of the file (page 0: as above).
    static std::vector<double> qxImageFeatures(const QxLBPItem& item, const QxLBPSettings& settings,
                                               bool* damaged = nullptr);

    /// The positions of a list of `total` entries that shard `index` of
    /// `count` takes: index, index + count, index + 2 count, ... (0-based),
    /// so `count` machines given 0..count-1 share a list without overlap.
    /// Throws code 7 unless 0 <= index < count.
    static std::vector<std::size_t> qxShard(std::size_t total, int32_t index, int32_t count);

    /// The pages of `path` as its handler counts them, 1 when it cannot
    /// count them (the load then reports why), for expanding a list of
    /// files into one item per page.
    static int32_t qxPagesOf(const std::string& path);

    using Deliver = std::function<void(std::size_t index, QxLBPResult& result)>;

    /// Computes qxImageFeature for every file on `jobs` threads, the calling
    /// thread being one of them (1 runs on it alone), and calls `deliver`
    /// on the calling thread for file 0, 1, 2, ... in order, each once it
    /// and all before it are done (between the calling thread's own files,
    /// and at the end). A failing file gives a result with its error; the
    /// rest go on.
    /// Notes:
    ///  (1) `deliver` must not throw; it may take the histogram (moved out).
    ///  (2) jobs < 1 is taken as 1.
    ///  (3) When the system refuses threads, the run goes on with the ones
    ///      it started, or on the calling thread alone; the results are
    ///      the same.
    ///  (4) The loads run under the calling thread's load options with grey
    ///      set (qxloadoptions.h): a renderer may give the grey page the
    ///      features need directly.
    static void qxRun(const std::vector<std::string>& files, int32_t size, int32_t jobs, const Deliver& deliver);
    /// The same over pages: item i is delivered as index i.
    static void qxRun(const std::vector<QxLBPItem>& items, int32_t size, int32_t jobs, const Deliver& deliver);

    /// qxRun for any settings: each result carries `features` (qxImageFeatures)
    /// instead of `histogram`. Bad settings throw code 7 before any file is read.
    static void qxRun(const std::vector<std::string>& files, const QxLBPSettings& settings, int32_t jobs,
                      const Deliver& deliver);
    static void qxRun(const std::vector<QxLBPItem>& items, const QxLBPSettings& settings, int32_t jobs,
                      const Deliver& deliver);

    /// Work on a finished result that needs no order, such as writing the
    /// item's own output file: called on the thread that computed item
    /// `index`, right after computing it and before it is delivered, so
    /// that this work too is spread over the threads. Calls for different
    /// items may run at the same time; it must not throw. What it leaves in
    /// the result is what `deliver` then gets.
    using Store = std::function<void(std::size_t index, QxLBPResult& result)>;

    /// qxRun with `store` called on each result first (see Store).
    static void qxRun(const std::vector<QxLBPItem>& items, int32_t size, int32_t jobs, const Store& store,
                      const Deliver& deliver);
    static void qxRun(const std::vector<QxLBPItem>& items, const QxLBPSettings& settings, int32_t jobs,
                      const Store& store, const Deliver& deliver);
};

#endif
