#include "classifier/qxcrossval.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <libsvm/svm.h>

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxcrossval";
}

struct QxShuffle::Engine {
    std::mt19937 rng;
};

QxShuffle::QxShuffle(uint32_t seed) : engine(new Engine{std::mt19937(seed)}) {}
QxShuffle::~QxShuffle() = default;

uint32_t QxShuffle::qxBelow(uint32_t bound) {
    // Reject the top partial block so every value is equally likely.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t v;
    do v = static_cast<uint32_t>(engine->rng()); while (v >= limit);
    return v % bound;
}

void QxShuffle::qxShuffle(std::vector<std::size_t>& values) {
    for (std::size_t i = values.size(); i > 1; --i) {
        std::swap(values[i - 1], values[qxBelow(static_cast<uint32_t>(i))]);
    }
}

std::vector<int32_t> qxStratifiedFolds(const std::vector<int32_t>& classOf, const std::vector<std::string>& names,
                                       int32_t folds, uint32_t seed) {
    if (folds < 2) QX_THROW(7, "<qxStratifiedFolds()> at least 2 folds are needed, not " + std::to_string(folds));
    std::vector<std::vector<std::size_t>> members(names.size());
    for (std::size_t r = 0; r < classOf.size(); ++r) {
        if (classOf[r] < 0 || static_cast<std::size_t>(classOf[r]) >= names.size()) {
            QX_THROW(7, "<qxStratifiedFolds()> row " + std::to_string(r) + " has no known class");
        }
        members[classOf[r]].push_back(r);
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (members[k].size() < static_cast<std::size_t>(folds)) {
            QX_THROW(7, "class '" + names[k] + "' has " + std::to_string(members[k].size()) + " rows, fewer than the " +
                            std::to_string(folds) + " folds: the fold count is too large for it (give it more rows, "
                            "or use fewer folds)");
        }
    }
    QxShuffle shuffle(seed);
    std::vector<int32_t> foldOf(classOf.size(), 0);
    std::size_t dealt = 0;
    for (std::vector<std::size_t>& rows : members) {
        shuffle.qxShuffle(rows);
        for (const std::size_t r : rows) foldOf[r] = static_cast<int32_t>(dealt++ % folds);
    }
    return foldOf;
}

namespace {

// ---- the precomputed-kernel road ------------------------------------------------
// Training every (fold, C, gamma) from the rows makes libsvm compute each
// kernel value again for every C and every class pair, a sparse dot product
// of all the features each time. The kernel of a fold depends on gamma
// alone, and the squared distances under it on nothing but the fold: they
// are computed once per fold, the kernel once per (fold, gamma), and every C
// trains on it as libsvm's precomputed kernel (node 0 of a row holds its row
// number, node j the kernel value with row j).
//
// The values are the very doubles libsvm's RBF kernel computes: for training
// exp(-gamma * ((|a|^2 + |b|^2) - 2 a.b)), for prediction
// exp(-gamma * sum of (a_f - b_f)^2), each sum taken feature by feature in
// index order. The features a sparse row leaves out are zeros, which add
// nothing to these sums, so the dense sums give the same doubles (this file
// is compiled without floating-point contraction). libsvm then stores the
// same values in its cache and takes the same steps: the models, decision
// values and predictions are those of qxTrain and qxPredict.

// Folds with more training rows keep to the row-by-row road: the kernel of
// one (fold, gamma) takes rows x rows x 16 bytes (256 MB at this size).
constexpr std::size_t kMaxKernelRows = 4096;

void quiet(const char*) {}

// Rows of x scaled as qxTrain and qxPredict scale them, dense.
std::vector<double> scaledRows(const QxFeatureRows& x, const std::vector<std::size_t>& rows,
                               const QxFeatureScaling& scaling) {
    std::vector<double> out(rows.size() * x.cols);
    double* o = out.data();
    for (const std::size_t r : rows) {
        const double* row = x.qxRow(r);
        for (std::size_t f = 0; f < x.cols; ++f) *o++ = scaling.qxEnabled() ? scaling.qxApply(f, row[f]) : row[f];
    }
    return out;
}

double dot(const double* a, const double* b, std::size_t n) {
    double s = 0;
    for (std::size_t f = 0; f < n; ++f) s += a[f] * b[f];
    return s;
}

// Four dot products at once: four independent chains, each summed in
// feature order, so each equals dot() while the adds overlap.
void dot4(const double* a, const double* b0, const double* b1, const double* b2, const double* b3, std::size_t n,
          double* out) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t f = 0; f < n; ++f) {
        s0 += a[f] * b0[f];
        s1 += a[f] * b1[f];
        s2 += a[f] * b2[f];
        s3 += a[f] * b3[f];
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

void squaredDistance4(const double* a, const double* b0, const double* b1, const double* b2, const double* b3,
                      std::size_t n, double* out) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t f = 0; f < n; ++f) {
        const double d0 = a[f] - b0[f], d1 = a[f] - b1[f], d2 = a[f] - b2[f], d3 = a[f] - b3[f];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

double squaredDistance(const double* a, const double* b, std::size_t n) {
    double s = 0;
    for (std::size_t f = 0; f < n; ++f) {
        const double d = a[f] - b[f];
        s += d * d;
    }
    return s;
}

// Rows are computed in chunks of this many, so that every thread that
// needs a fold's distances or a kernel while it is being made helps make it
// instead of waiting: one kernel takes longer than an average training.
constexpr std::size_t kChunkRows = 16;

std::size_t chunksOf(std::size_t rows) { return (rows + kChunkRows - 1) / kChunkRows; }

// One fold, prepared once for all its (C, gamma) pairs.
struct FoldData {
    std::size_t n = 0, cols = 0;     // training rows, in the order qxTrain gives them to libsvm
    std::vector<double> y;           // their class numbers
    std::vector<double> a;           // n x cols, scaled
    std::vector<double> square;      // |a|^2 of each
    std::vector<double> train;       // n x n: (|a|^2 + |b|^2) - 2 a.b, as libsvm trains
    std::vector<std::size_t> test;   // the fold's own rows
    std::vector<double> t;           // test x cols, scaled
    std::vector<double> testToTrain; // test x n: sum of (a_f - b_f)^2, as libsvm predicts

    std::size_t chunks() const { return chunksOf(n) + chunksOf(test.size()); }

    // Training rows of chunk c fill their part of the upper triangle and its
    // mirror (no two chunks write the same entry); test rows their rows.
    void fill(std::size_t c) {
        if (c < chunksOf(n)) {
            for (std::size_t i = c * kChunkRows; i < std::min(n, (c + 1) * kChunkRows); ++i) trainRow(i);
        } else {
            c -= chunksOf(n);
            for (std::size_t i = c * kChunkRows; i < std::min(test.size(), (c + 1) * kChunkRows); ++i) testRow(i);
        }
    }

private:
    void trainRow(std::size_t i) {
        const double* ai = &a[i * cols];
        std::size_t j = i;
        double d[4];
        for (; j + 4 <= n; j += 4) {
            dot4(ai, &a[j * cols], &a[(j + 1) * cols], &a[(j + 2) * cols], &a[(j + 3) * cols], cols, d);
            for (int k = 0; k < 4; ++k) train[i * n + j + k] = square[i] + square[j + k] - 2 * d[k];
        }
        for (; j < n; ++j) train[i * n + j] = square[i] + square[j] - 2 * dot(ai, &a[j * cols], cols);
        // The kernel is symmetric to the bit: the products and sums are the same.
        for (std::size_t k = i + 1; k < n; ++k) train[k * n + i] = train[i * n + k];
    }
    void testRow(std::size_t i) {
        const double* ti = &t[i * cols];
        double* out = &testToTrain[i * n];
        std::size_t j = 0;
        for (; j + 4 <= n; j += 4) {
            squaredDistance4(ti, &a[j * cols], &a[(j + 1) * cols], &a[(j + 2) * cols], &a[(j + 3) * cols], cols,
                             out + j);
        }
        for (; j < n; ++j) out[j] = squaredDistance(ti, &a[j * cols], cols);
    }
};

// Everything but the distances, which fill() computes chunk by chunk.
std::shared_ptr<FoldData> startFold(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                                    const std::vector<std::size_t>& trainRows, const std::vector<std::size_t>& testRows,
                                    bool scale) {
    auto fd = std::make_shared<FoldData>();
    const QxFeatureScaling scaling = scale ? QxFeatureScaling::qxFit(x, &trainRows) : QxFeatureScaling{};
    // qxTrain groups the rows by class (stably) so that libsvm numbers its
    // classes in index order; libsvm's result depends on the row order.
    std::vector<std::size_t> order = trainRows;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return classOf[a] < classOf[b]; });
    fd->n = order.size();
    fd->cols = x.cols;
    for (const std::size_t r : order) fd->y.push_back(classOf[r]);
    fd->a = scaledRows(x, order, scaling);
    fd->square.resize(fd->n);
    for (std::size_t i = 0; i < fd->n; ++i) fd->square[i] = dot(&fd->a[i * x.cols], &fd->a[i * x.cols], x.cols);
    fd->train.resize(fd->n * fd->n);
    fd->test = testRows;
    fd->t = scaledRows(x, testRows, scaling);
    fd->testToTrain.resize(testRows.size() * fd->n);
    return fd;
}

// The kernel of one (fold, gamma) as libsvm's precomputed rows, and the
// kernel values of the test rows.
struct KernelBlock {
    const FoldData* fold = nullptr;
    double gamma = 0;
    std::vector<svm_node> nodes;   // n rows of n + 2 nodes: {0, row number}, {j, K(row, j)}, {-1}
    std::vector<svm_node*> rows;
    std::vector<double> test;      // test x n

    std::size_t chunks() const { return chunksOf(fold->n) + chunksOf(fold->test.size()); }

    void fill(std::size_t c) {
        const std::size_t n = fold->n, width = n + 2;
        if (c < chunksOf(n)) {
            for (std::size_t i = c * kChunkRows; i < std::min(n, (c + 1) * kChunkRows); ++i) {
                svm_node* row = &nodes[i * width];
                row[0] = svm_node{0, static_cast<double>(i + 1)};
                const double* d = &fold->train[i * n];
                for (std::size_t j = 0; j < n; ++j) row[j + 1] = svm_node{static_cast<int>(j + 1), std::exp(-gamma * d[j])};
                row[n + 1] = svm_node{-1, 0.0};
            }
        } else {
            c -= chunksOf(n);
            const std::size_t from = c * kChunkRows * n;
            const std::size_t to = std::min(fold->test.size(), (c + 1) * kChunkRows) * n;
            for (std::size_t i = from; i < to; ++i) test[i] = std::exp(-gamma * fold->testToTrain[i]);
        }
    }
};

// Blocks of finished (fold, gamma) pairs, kept for the next ones: a fresh
// block of tens of megabytes costs a page fault every 4 KB and the zeroing
// of every page, more than filling it.
class KernelPool {
public:
    std::shared_ptr<KernelBlock> start(const FoldData& fd, double gamma) {
        std::unique_ptr<KernelBlock> kb;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                kb = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!kb) kb.reset(new KernelBlock);
        kb->fold = &fd;
        kb->gamma = gamma;
        const std::size_t n = fd.n, width = n + 2;
        kb->nodes.resize(n * width);
        kb->rows.resize(n);
        for (std::size_t i = 0; i < n; ++i) kb->rows[i] = &kb->nodes[i * width];
        kb->test.resize(fd.testToTrain.size());
        return std::shared_ptr<KernelBlock>(kb.release(), [this](KernelBlock* done) {
            std::lock_guard<std::mutex> lock(mutex);
            spare.emplace_back(done);
        });
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<KernelBlock>> spare;
};

struct SvmModelDeleter {
    void operator()(svm_model* m) const { svm_free_and_destroy_model(&m); }
};

// Trains one C on a prepared kernel and predicts the fold's rows; returns
// how many came out right.
std::size_t trainAndTest(const FoldData& fd, const KernelBlock& kb, double C, double gamma, double eps,
                         const std::vector<int32_t>& classOf, std::vector<int32_t>* predictions) {
    svm_problem prob{};
    prob.l = static_cast<int>(fd.n);
    prob.y = const_cast<double*>(fd.y.data());
    prob.x = const_cast<svm_node**>(kb.rows.data());
    svm_parameter param{};
    param.svm_type = C_SVC;
    param.kernel_type = PRECOMPUTED;
    param.gamma = gamma;
    param.cache_size = 200;
    param.eps = eps > 0 ? eps : 1e-3;
    param.C = C;
    param.nu = 0.5;
    param.p = 0.1;
    param.shrinking = 1;
    if (const char* error = svm_check_parameter(&prob, &param)) {
        QX_THROW(7, std::string("<QxClassModel::qxTrain()> ") + error);
    }
    const std::unique_ptr<svm_model, SvmModelDeleter> m(svm_train(&prob, &param));
    if (!m) QX_THROW(13, "<QxClassModel::qxTrain()> the SVM solver failed");
    // A test row as libsvm's precomputed row: only the support vectors'
    // entries are read.
    std::vector<svm_node> probe(fd.n + 2, svm_node{0, 0.0});
    for (std::size_t j = 1; j <= fd.n; ++j) probe[j].index = static_cast<int>(j);
    probe[fd.n + 1].index = -1;
    std::vector<std::size_t> sv(static_cast<std::size_t>(m->l));
    for (int s = 0; s < m->l; ++s) sv[s] = static_cast<std::size_t>(m->SV[s][0].value);
    std::size_t right = 0;
    for (std::size_t t = 0; t < fd.test.size(); ++t) {
        const double* k = &kb.test[t * fd.n];
        for (const std::size_t id : sv) probe[id].value = k[id - 1];
        const auto predicted = static_cast<int32_t>(svm_predict(m.get(), probe.data()));
        right += predicted == classOf[fd.test[t]];
        if (predictions != nullptr) (*predictions)[fd.test[t]] = predicted;
    }
    return right;
}

// A value made by the first task that needs it, shared by the tasks after
// it, and dropped when the last of them is done. The first task sets it up
// (allocations); its chunks are then computed by every task that needs the
// value before it is ready, and each returns once all chunks are done.
template <typename T>
class SharedSlot {
public:
    std::atomic<std::size_t> pending{0};

    template <typename Start>
    std::shared_ptr<const T> get(Start start) {
        std::shared_ptr<T> v;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!value) {
                value = start();  // on a throw nothing is set: the next task tries again
                chunks = value->chunks();
                nextChunk = 0;
                doneChunks = 0;
            }
            if (ready) return value;
            v = value;
        }
        for (std::size_t c; (c = nextChunk.fetch_add(1)) < chunks;) {
            v->fill(c);
            if (doneChunks.fetch_add(1) + 1 == chunks) {
                std::lock_guard<std::mutex> lock(mutex);
                ready = true;
                done_.notify_all();
            }
        }
        std::unique_lock<std::mutex> lock(mutex);
        done_.wait(lock, [&] { return ready; });
        return v;
    }
    void done() {
        if (--pending == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            value.reset();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable done_;
    std::shared_ptr<T> value;
    bool ready = false;
    std::size_t chunks = 0;
    std::atomic<std::size_t> nextChunk{0}, doneChunks{0};
};

}  // namespace

QxGridResult qxGridSearch(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                          const std::vector<std::string>& names, const std::vector<int32_t>& foldOf,
                          const std::vector<double>& Cs, const std::vector<double>& gammas,
                          const QxTrainOptions& base, int32_t jobs, bool keepPredictions) {
    if (Cs.empty() || gammas.empty()) QX_THROW(7, "<qxGridSearch()> the C and gamma lists must not be empty");
    if (foldOf.size() != x.rows) QX_THROW(7, "<qxGridSearch()> one fold per row is needed");
    const int32_t folds = foldOf.empty() ? 0 : *std::max_element(foldOf.begin(), foldOf.end()) + 1;
    std::vector<std::vector<std::size_t>> trainRows(folds), testRows(folds);
    for (std::size_t r = 0; r < foldOf.size(); ++r) {
        for (int32_t f = 0; f < folds; ++f) (f == foldOf[r] ? testRows : trainRows)[f].push_back(r);
    }

    QxGridResult result;
    for (const double c : Cs) {
        for (const double g : gammas) {
            QxGridPoint p;
            p.C = c;
            p.gamma = g;
            p.foldAccuracy.assign(folds, 0.0);
            result.points.push_back(p);
        }
    }
    const std::size_t pointCount = result.points.size();
    if (keepPredictions) result.predictions.assign(pointCount, std::vector<int32_t>(x.rows, -1));

    bool precomputed = base.kernel == "rbf" && !base.probability;
    for (const double g : gammas) precomputed = precomputed && g > 0 && std::isfinite(g);
    for (int32_t f = 0; f < folds; ++f) precomputed = precomputed && trainRows[f].size() <= kMaxKernelRows;
    if (precomputed) {
        // The checks qxTrain makes, once per fold; a test row must be finite
        // as qxPredict wants it, and every row trains in some fold.
        for (int32_t f = 0; f < folds; ++f) {
            for (const double c : Cs) {
                QxTrainOptions options = base;
                options.C = c;
                options.gamma = gammas[0];
                QxClassModel::qxCheckTraining(x, classOf, names, options, trainRows[f]);
            }
        }
        svm_set_print_string_function(quiet);
    }

    // Tasks are (fold, gamma, C) in that order, so the few tasks running at
    // once share one fold's distances and mostly one kernel; handed out one
    // at a time, as their costs differ widely.
    const std::size_t nC = Cs.size(), nG = gammas.size();
    const std::size_t taskCount = pointCount * static_cast<std::size_t>(folds);
    KernelPool kernels;  // outlives the slots that hand blocks back to it
    std::vector<SharedSlot<FoldData>> foldSlots(precomputed ? folds : 0);
    std::vector<SharedSlot<KernelBlock>> kernelSlots(precomputed ? folds * nG : 0);
    for (auto& s : foldSlots) s.pending = nG * nC;
    for (auto& s : kernelSlots) s.pending = nC;
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&] {
        for (std::size_t t; (t = next.fetch_add(1)) < taskCount;) {
            const int32_t f = static_cast<int32_t>(t / (nG * nC));
            const std::size_t gi = t / nC % nG, ci = t % nC;
            const std::size_t pi = ci * nG + gi;
            try {
                std::size_t right = 0;
                std::vector<int32_t>* predictions = keepPredictions ? &result.predictions[pi] : nullptr;
                if (precomputed) {
                    SharedSlot<FoldData>& fs = foldSlots[f];
                    SharedSlot<KernelBlock>& ks = kernelSlots[f * nG + gi];
                    const auto fd =
                        fs.get([&] { return startFold(x, classOf, trainRows[f], testRows[f], base.scale); });
                    const auto kb = ks.get([&] { return kernels.start(*fd, gammas[gi]); });
                    right = trainAndTest(*fd, *kb, Cs[ci], gammas[gi], base.eps, classOf, predictions);
                    ks.done();
                    fs.done();
                } else {
                    QxTrainOptions options = base;
                    options.C = Cs[ci];
                    options.gamma = gammas[gi];
                    const QxClassModel m = QxClassModel::qxTrain(x, classOf, names, options, &trainRows[f]);
                    for (const std::size_t r : testRows[f]) {
                        const int32_t predicted = m.qxPredict(x.qxRow(r));
                        right += predicted == classOf[r];
                        if (keepPredictions) result.predictions[pi][r] = predicted;
                    }
                }
                result.points[pi].foldAccuracy[f] =
                    testRows[f].empty() ? 0.0 : static_cast<double>(right) / static_cast<double>(testRows[f].size());
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                next = taskCount;
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::max<int32_t>(jobs, 1), std::max<std::size_t>(taskCount, 1));
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    for (std::size_t pi = 0; pi < pointCount; ++pi) {
        QxGridPoint& p = result.points[pi];
        double sum = 0;
        for (const double a : p.foldAccuracy) sum += a;
        p.mean = sum / folds;
        double dev = 0;
        for (const double a : p.foldAccuracy) dev += (a - p.mean) * (a - p.mean);
        p.spread = std::sqrt(dev / folds);
        if (p.mean > result.points[result.best].mean) result.best = pi;
    }
    return result;
}

std::vector<double> qxParseGridList(const std::string& text, const std::string& what) {
    std::vector<double> values;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const bool power = item.rfind("2^", 0) == 0;
        const std::string digits = power ? item.substr(2) : item;
        char* end = nullptr;
        const double v = std::strtod(digits.c_str(), &end);
        const double value = power ? std::pow(2.0, v) : v;
        if (digits.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0)) {
            QX_THROW(7, what + ": '" + item + "' is not a positive number or 2^k");
        }
        values.push_back(value);
    }
    if (values.empty() || (!text.empty() && text.back() == ',')) {
        QX_THROW(7, what + ": expected a comma-separated list of numbers, not '" + text + "'");
    }
    return values;
}

std::vector<double> qxDefaultCs() {
    std::vector<double> v;
    for (int k = -5; k <= 15; k += 2) v.push_back(std::ldexp(1.0, k));
    return v;
}

std::vector<double> qxDefaultGammas() {
    std::vector<double> v;
    for (int k = -15; k <= 3; k += 2) v.push_back(std::ldexp(1.0, k));
    return v;
}
