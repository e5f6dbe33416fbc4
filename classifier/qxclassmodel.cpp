/*
 * Trains, applies, writes and reads multi-class SVM classifiers. An RBF model goes through libsvm;
 * a linear model gets its weights from qxTrainLinearSvm and keeps them in a liblinear model
 * struct. Training checks the rows and options and can fit per-feature min/max scaling. It then
 * stores the solver model in the private Solver, with the class names, kernel settings and feature
 * length; an RBF model that is small enough also gets a dense copy of its support vectors.
 * qxScores scales a row the same way and sends it to liblinear, the dense RBF path or libsvm,
 * returning the label and the scores that qxScoreNames names. qxToText writes a line-based text
 * format that embeds the solver's own model text with its line count, and fromView reads it back
 * through Reader, which checks every count, range and order and throws on the first error.
 */
#include "classifier/qxclassmodel.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsvm/svm.h>
#include <linear.h>

#include "image/qxexception.h"

namespace {

const char* const kQxModule = "qxclassmodel";

// Printer handed to libsvm; it drops every message.
void quiet(const char*) {}

// libsvm reports progress through one process-wide printer; switch it off
// once, before any thread trains. liblinear only predicts here (the linear
// solver is our own), which prints nothing.
void silenceSolvers() {
    static std::once_flag once;
    // call_once makes the setting happen exactly once even when several threads start training
    // together; later calls return at once.
    std::call_once(once, [] { svm_set_print_string_function(quiet); });
}

// The solvers are opened on first use; a model read from a file may be
// released before either was ever needed, and a library that cannot be
// opened then must not end the program from a destructor (the model's
// arrays are left to the process's end in that one case).
struct SvmModelDeleter {
    // The operator is noexcept, so a QxException raised while releasing is swallowed here; any
    // other exception type escaping it would end the program through std::terminate.
    void operator()(svm_model* m) const noexcept {
        try {
            svm_free_and_destroy_model(&m);
        } catch (const QxException&) {
        }
    }
};
// The same guarded release as SvmModelDeleter, for liblinear's model struct.
struct LinearModelDeleter {
    void operator()(model* m) const noexcept {
        try {
            free_and_destroy_model(&m);
        } catch (const QxException&) {
        }
    }
};

// malloc'ed arrays, as the solvers' own destructors free them with free().
template <typename T>
T* cArray(std::size_t count) {
    // calloc zeroes the memory, so every pointer and count in a solver struct built here starts as
    // null or 0. A count of 0 still allocates one element, so a non-null pointer comes back and
    // running out of memory is the only failure, thrown as code 13.
    void* p = std::calloc(count == 0 ? 1 : count, sizeof(T));
    if (p == nullptr) QX_THROW(13, "<QxClassModel> out of memory");
    return static_cast<T*>(p);
}

// %.17g prints enough significant digits for any double to read back as the same double, which
// fromView relies on when it compares gamma exactly; 40 bytes holds the longest such text.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Checks the first n values only; true when n is 0.
bool allFinite(const double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

}  // namespace

// ---- scaling ----------------------------------------------------------------

QxFeatureScaling QxFeatureScaling::qxFit(const QxFeatureRows& x, const std::vector<std::size_t>* rows) {
    // Per-feature minimum and maximum over the listed rows, or over all rows when rows is null.
    // For example, rows {1, 5} and {3, 2} give low {1, 2} and high {3, 5}. With no rows, low and
    // high stay empty.
    QxFeatureScaling s;
    const std::size_t n = rows != nullptr ? rows->size() : x.rows;
    if (n == 0) return s;
    auto at = [&](std::size_t i) { return x.qxRow(rows != nullptr ? (*rows)[i] : i); };
    // Both bounds start from the first row, so each later row needs only min and max comparisons.
    s.low.assign(at(0), at(0) + x.cols);
    s.high = s.low;
    for (std::size_t i = 1; i < n; ++i) {
        const double* r = at(i);
        for (std::size_t f = 0; f < x.cols; ++f) {
            s.low[f] = std::min(s.low[f], r[f]);
            s.high[f] = std::max(s.high[f], r[f]);
        }
    }
    return s;
}

// ---- the solvers ------------------------------------------------------------

// The support vectors of an RBF model as dense rows, for prediction: the
// kernel values and decision values come out as the very doubles libsvm's
// own prediction gives (see denseDecisions), several times faster, as four
// vectors' sums advance together over contiguous rows instead of one walk of
// two sparse lists at a time.
struct DenseRbf {
    // l is the number of support vectors and cols the number of features per vector; sv is
    // row-major, so vector i starts at i * cols.
    std::size_t l = 0, cols = 0;
    std::vector<double> sv;  // l x cols, zeros where the sparse vector leaves a feature out
};

struct QxClassModel::Solver {
    // Training and loading set only one of these; qxScores tries linear first, then svm.
    std::unique_ptr<svm_model, SvmModelDeleter> svm;
    std::unique_ptr<model, LinearModelDeleter> linear;
    DenseRbf dense;  // empty when prediction goes through libsvm

    void makeDense(std::size_t cols);
};

namespace {

// Models beyond this many values keep to libsvm's sparse prediction rather
// than hold a second, dense copy of their support vectors.
constexpr std::size_t kMaxDenseValues = std::size_t{1} << 24;

// sum of (x_f - v_f)^2 for four vectors, each summed in feature order.
void squaredDistances4(const double* x, const double* v, std::size_t cols, double* out) {
    // Four consecutive support vectors, cols doubles apart as DenseRbf::sv stores them; the caller
    // passes only a start with at least four vectors left.
    const double* v0 = v;
    const double* v1 = v + cols;
    const double* v2 = v + 2 * cols;
    const double* v3 = v + 3 * cols;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    // Each sum takes its terms in the same order as the single-vector loop in denseDecisions, so a
    // vector gets the same bits whether it falls in a block of four or not.
    for (std::size_t f = 0; f < cols; ++f) {
        const double d0 = x[f] - v0[f], d1 = x[f] - v1[f], d2 = x[f] - v2[f], d3 = x[f] - v3[f];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

// libsvm's C-SVC prediction on dense rows. Its RBF kernel sums (x_f - v_f)^2
// in feature order over the features either vector holds; a feature neither
// holds is 0 in both and adds 0, so the dense sum is the same double, and
// exp(-gamma * sum) the same kernel value. The decision value of a class
// pair (i, j) is then summed as libsvm sums it: class i's vectors times their
// coefficients for j, then class j's times theirs for i, minus rho; each
// pair votes, and the first class with the most votes wins.
int32_t denseDecisions(const svm_model& m, const DenseRbf& d, const double* x, double* decisions) {
    // k holds the squared distances first; the exp pass below turns them into kernel values in
    // place.
    std::vector<double> k(d.l);
    std::size_t i = 0;
    // Blocks of four, then the one to three vectors left over one at a time; for l = 10 the blocks
    // start at 0 and 4, and vectors 8 and 9 go singly.
    for (; i + 4 <= d.l; i += 4) squaredDistances4(x, &d.sv[i * d.cols], d.cols, &k[i]);
    for (; i < d.l; ++i) {
        double s = 0;
        const double* v = &d.sv[i * d.cols];
        for (std::size_t f = 0; f < d.cols; ++f) {
            const double diff = x[f] - v[f];
            s += diff * diff;
        }
        k[i] = s;
    }
    for (double& v : k) v = std::exp(-m.param.gamma * v);
    const int n = m.nr_class;
    std::vector<int> start(n, 0), votes(n, 0);
    // start[c] is the index of class c's first support vector, as the vectors are stored grouped
    // by class; nSV {3, 2, 4} gives start {0, 3, 5}.
    for (int c = 1; c < n; ++c) start[c] = start[c - 1] + m.nSV[c - 1];
    int p = 0;
    for (int a = 0; a < n; ++a) {
        // p numbers the pairs (0,1), (0,2), ..., (1,2), ..., the order of rho and of the names
        // qxScoreNames gives; for k = 3 the pairs (0,1), (0,2), (1,2) are p = 0, 1, 2.
        for (int b = a + 1; b < n; ++b, ++p) {
            double sum = 0;
            // sv_coef has k - 1 rows. Since b > a, class a's vectors keep their coefficient
            // against b in row b - 1, and class b's vectors keep theirs against a in row a.
            const double* coefA = m.sv_coef[b - 1];
            const double* coefB = m.sv_coef[a];
            for (int t = 0; t < m.nSV[a]; ++t) sum += coefA[start[a] + t] * k[start[a] + t];
            for (int t = 0; t < m.nSV[b]; ++t) sum += coefB[start[b] + t] * k[start[b] + t];
            sum -= m.rho[p];
            decisions[p] = sum;
            // A positive decision votes for a; zero or negative votes for b.
            ++votes[sum > 0 ? a : b];
        }
    }
    int best = 0;
    // The comparison is strict, so a tie goes to the lowest class index: votes {1, 1, 1} pick
    // class 0.
    for (int c = 1; c < n; ++c) {
        if (votes[c] > votes[best]) best = c;
    }
    // Returns the label stored in the winning slot, not the slot index; readSvm stores label[i] =
    // i, and trained labels are the class indices that were given as y.
    return m.label[best];
}

}  // namespace

void QxClassModel::Solver::makeDense(std::size_t cols) {
    // Reset first, so a model that fails any condition below is left with an empty dense copy,
    // which qxScores takes to mean prediction through libsvm.
    dense = DenseRbf{};
    // Probability models stay with libsvm, because their scores come from svm_predict_probability.
    // Above kMaxDenseValues (2^24 = 16,777,216 doubles, 128 MiB) no copy is made; 10,000 vectors
    // of 2,000 features would exceed it.
    if (!svm || svm->param.probability || static_cast<std::size_t>(svm->l) * cols > kMaxDenseValues) return;
    dense.l = static_cast<std::size_t>(svm->l);
    dense.cols = cols;
    // The zero fill stands for every feature that a sparse vector leaves out.
    dense.sv.assign(dense.l * cols, 0.0);
    for (std::size_t i = 0; i < dense.l; ++i) {
        for (const svm_node* p = svm->SV[i]; p->index != -1; ++p) {
            // Indices run 1..cols in a trained or a loaded (checked) model.
            dense.sv[i * cols + static_cast<std::size_t>(p->index - 1)] = p->value;
        }
    }
}

// A new model holds an empty Solver with neither solver set, so predicting or writing it throws
// code 5 until training or loading fills it.
QxClassModel::QxClassModel() : solver(new Solver) {}
QxClassModel::~QxClassModel() = default;
QxClassModel::QxClassModel(QxClassModel&&) noexcept = default;
QxClassModel& QxClassModel::operator=(QxClassModel&&) noexcept = default;

namespace {

// One row as the solver's sparse nodes: zeros are left out (they add
// nothing to a dot product or a distance), indices count from 1, an extra
// bias node when `bias` > 0, then the terminator.
template <typename Node>
void appendNodes(const double* row, const QxFeatureScaling& scaling, std::size_t cols, double bias,
                 std::vector<Node>& out) {
    // Scaling is applied before the zero test, so a raw 0 that scales to a non-zero value is kept,
    // and a value that scales to 0 is dropped. Row {0, 2.5, 0} unscaled with bias 1 gives (2,
    // 2.5), (4, 1), (-1, 0).
    for (std::size_t f = 0; f < cols; ++f) {
        const double v = scaling.qxEnabled() ? scaling.qxApply(f, row[f]) : row[f];
        if (v != 0.0) out.push_back(Node{static_cast<int>(f + 1), v});
    }
    // The bias node takes index cols + 1, after every feature.
    if (bias > 0) out.push_back(Node{static_cast<int>(cols + 1), bias});
    // Index -1 ends the list; both libraries walk nodes until they reach it.
    out.push_back(Node{-1, 0.0});
}

// The training rows grouped by class (stable), so both solvers number their
// classes in index order: their label k is then our class k.
std::vector<std::size_t> rowsByClass(const std::vector<std::size_t>& rows, const std::vector<int32_t>& classOf) {
    // stable_sort keeps the original order within a class: rows 0..4 of classes {1, 0, 1, 0, 2}
    // become 1, 3, 0, 2, 4.
    std::vector<std::size_t> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return classOf[a] < classOf[b]; });
    return sorted;
}

// nodes holds every row's nodes in one block, rowPointers points at each row's first node inside
// it, and y holds each row's class as a double; the pointers stay valid only while nodes is not
// resized.
template <typename Node>
struct NodeProblem {
    std::vector<Node> nodes;
    std::vector<Node*> rowPointers;
    std::vector<double> y;
};

// Builds the problem for the given rows in the given order; the result must outlive every solver
// call that reads its rowPointers.
template <typename Node>
NodeProblem<Node> makeProblem(const QxFeatureRows& x, const std::vector<std::size_t>& rows,
                              const std::vector<int32_t>& classOf, const QxFeatureScaling& scaling, double bias) {
    NodeProblem<Node> p;
    // Count the nodes first: growing the block by doubling would hold two
    // copies of it at once, gigabytes on a million rows.
    std::size_t total = 0;
    for (const std::size_t r : rows) {
        const double* row = x.qxRow(r);
        for (std::size_t f = 0; f < x.cols; ++f) {
            const double v = scaling.qxEnabled() ? scaling.qxApply(f, row[f]) : row[f];
            // The same scaled zero test as appendNodes, so the count equals exactly the nodes
            // appendNodes will add.
            total += v != 0.0;
        }
        // Each row also takes a terminator, plus a bias node when bias > 0.
        total += bias > 0 ? 2 : 1;
    }
    p.nodes.reserve(total);
    std::vector<std::size_t> start;
    start.reserve(rows.size());
    for (const std::size_t r : rows) {
        start.push_back(p.nodes.size());
        appendNodes(x.qxRow(r), scaling, x.cols, bias, p.nodes);
        p.y.push_back(classOf[r]);
    }
    // The pointers are taken only after every row is appended, so no later growth of nodes can
    // move them.
    for (const std::size_t s : start) p.rowPointers.push_back(p.nodes.data() + s);
    return p;
}

// libsvm's trained model points into the training nodes; give it its own
// copy of the support vectors (one block, as a loaded model has) so it
// outlives them.
void ownSupportVectors(svm_model* m) {
    // The first pass counts each vector's nodes plus its terminator, so the block is sized
    // exactly.
    std::size_t total = 0;
    for (int i = 0; i < m->l; ++i) {
        const svm_node* p = m->SV[i];
        while (p->index != -1) ++p, ++total;
        ++total;
    }
    svm_node* block = cArray<svm_node>(total);
    svm_node* q = block;
    for (int i = 0; i < m->l; ++i) {
        const svm_node* p = m->SV[i];
        // SV[i] is redirected before the copy; p still walks the old nodes.
        m->SV[i] = q;
        // The do-while copies the terminator too and stops right after it.
        do *q++ = *p; while ((p++)->index != -1);
    }
    // With no vectors, nothing points at the block, so it is freed here instead of being left with
    // no owner.
    if (m->l == 0) std::free(block);
    // free_sv = 1 tells libsvm that the model owns its support vectors, so destroying the model
    // frees this block.
    m->free_sv = 1;
}

// sklearn's and the libsvm guide's "scale": 1 / (F x variance of the values).
double scaleGamma(const std::vector<svm_node>& nodes, std::size_t rowCount, std::size_t cols) {
    double sum = 0, sum2 = 0;
    // The terminators (index -1) are skipped. Zeros are absent from nodes but still count in the
    // divisor rows × cols below.
    for (const svm_node& n : nodes) {
        if (n.index > 0) sum += n.value, sum2 += n.value * n.value;
    }
    const double count = static_cast<double>(rowCount) * static_cast<double>(cols);
    const double mean = sum / count;
    const double var = sum2 / count - mean * mean;
    // Two rows {1, 0} and {0, 1} give sum 2, sum2 2, count 4, mean 0.5, variance 0.25 and gamma 1
    // / (2 × 0.25) = 2. Constant data has variance 0 and falls back to 1.0.
    return var > 0 ? 1.0 / (static_cast<double>(cols) * var) : 1.0;
}

}  // namespace

// Throws code 7 at the first problem found: shape, kernel, C and gamma, class count, each listed
// row, empty classes, then names.
void QxClassModel::qxCheckTraining(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                                   const std::vector<std::string>& names, const QxTrainOptions& options,
                                   const std::vector<std::size_t>& rows) {
    // values must hold exactly rows × cols doubles, and there must be at least one feature.
    if (x.values.size() != x.rows * x.cols || classOf.size() != x.rows || x.cols == 0) {
        QX_THROW(7, "<QxClassModel::qxTrain()> the features and the classes do not match in number");
    }
    if (options.kernel != "rbf" && options.kernel != "linear") {
        QX_THROW(7, "<QxClassModel::qxTrain()> unknown kernel '" + options.kernel + "' (rbf or linear)");
    }
    // Written as !(C > 0) and !(gamma >= 0) so that NaN fails too; gamma 0 is allowed and means
    // the default.
    if (!(options.C > 0) || !std::isfinite(options.C) || !(options.gamma >= 0) || !std::isfinite(options.gamma)) {
        QX_THROW(7, "<QxClassModel::qxTrain()> C must be positive and gamma positive (or 0 for the default)");
    }
    if (names.size() < 2 || names.size() > static_cast<std::size_t>(kMaxClasses)) {
        QX_THROW(7, "<QxClassModel::qxTrain()> " + std::to_string(names.size()) + " classes; 2 to " +
                        std::to_string(kMaxClasses) + " can be trained");
    }
    std::vector<std::size_t> perClass(names.size(), 0);
    // Only rows in the list are checked, so unlisted rows may hold anything; a row listed twice is
    // counted twice.
    for (const std::size_t r : rows) {
        if (r >= x.rows || classOf[r] < 0 || static_cast<std::size_t>(classOf[r]) >= names.size()) {
            QX_THROW(7, "<QxClassModel::qxTrain()> row " + std::to_string(r) + " is not a row of a known class");
        }
        if (!allFinite(x.qxRow(r), x.cols)) {
            QX_THROW(7, "<QxClassModel::qxTrain()> row " + std::to_string(r) + " holds NaN or infinity");
        }
        ++perClass[classOf[r]];
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (perClass[k] == 0) QX_THROW(7, "<QxClassModel::qxTrain()> class '" + names[k] + "' has no training rows");
    }
    for (const std::string& name : names) {
        // Each name is written as one 'class NAME' line, and fromView rejects an empty name, so an
        // empty name or one with a line break could not be read back.
        if (name.empty() || name.find_first_of("\r\n") != std::string::npos) {
            QX_THROW(7, "<QxClassModel::qxTrain()> a class name is empty or spans lines");
        }
    }
}

QxClassModel QxClassModel::qxTrain(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                                   const std::vector<std::string>& names, const QxTrainOptions& options,
                                   const std::vector<std::size_t>* rowList) {
    // Done before any training call, so libsvm prints nothing.
    silenceSolvers();
    std::vector<std::size_t> rows;
    if (rowList != nullptr) {
        // Copied, because the RBF path reorders the rows by class.
        rows = *rowList;
    } else {
        rows.resize(x.rows);
        std::iota(rows.begin(), rows.end(), std::size_t{0});
    }
    qxCheckTraining(x, classOf, names, options, rows);

    QxClassModel m;
    m.featureLength = x.cols;
    m.classNames = names;
    m.kernel = options.kernel;
    m.C = options.C;
    // Scaling is fitted on the listed rows only, and those same bounds are later applied to every
    // predicted row.
    m.scaling = options.scale ? QxFeatureScaling::qxFit(x, &rows) : QxFeatureScaling{};
    if (options.kernel == "linear") {
        // The listed rows, scaled, as floats: the solver's own dense rows.
        QxLinearRows lr;
        lr.rows = rows.size();
        lr.cols = x.cols;
        lr.values.resize(lr.rows * lr.cols);
        std::vector<int32_t> cls;
        cls.reserve(rows.size());
        float* out = lr.values.data();
        for (const std::size_t r : rows) {
            const double* row = x.qxRow(r);
            for (std::size_t f = 0; f < x.cols; ++f) {
                *out++ = static_cast<float>(m.scaling.qxEnabled() ? m.scaling.qxApply(f, row[f]) : row[f]);
            }
            cls.push_back(classOf[r]);
        }
        m.trainLinear(lr, cls, options);
        return m;
    }

    // From here on, p.y and the row pointers follow this class-grouped order.
    rows = rowsByClass(rows, classOf);
    NodeProblem<svm_node> p = makeProblem<svm_node>(x, rows, classOf, m.scaling, 0.0);
    // Gamma 0 means the value is derived from the scaled training nodes by scaleGamma.
    m.gamma = options.gamma > 0 ? options.gamma : scaleGamma(p.nodes, rows.size(), x.cols);
    m.probability = options.probability;
    svm_problem prob{};
    prob.l = static_cast<int>(rows.size());
    prob.y = p.y.data();
    prob.x = p.rowPointers.data();
    svm_parameter param{};
    param.svm_type = C_SVC;
    param.kernel_type = RBF;
    param.gamma = m.gamma;
    param.cache_size = 200;
    // Without a positive eps the tolerance is 1e-3; the linear path uses 0.1 instead.
    param.eps = options.eps > 0 ? options.eps : 1e-3;
    param.C = options.C;
    param.nu = 0.5;
    param.p = 0.1;
    param.shrinking = 1;
    param.probability = options.probability ? 1 : 0;
    // svm_check_parameter returns an error message, or null when the settings are accepted; the
    // message becomes a code 7 error.
    if (const char* error = svm_check_parameter(&prob, &param)) {
        QX_THROW(7, std::string("<QxClassModel::qxTrain()> ") + error);
    }
    // The trained model points into p.nodes, which lives until return; ownSupportVectors copies
    // the vectors out before then.
    svm_model* trained = svm_train(&prob, &param);
    if (trained == nullptr) QX_THROW(13, "<QxClassModel::qxTrain()> the SVM solver failed");
    // Ownership passes to the Solver before the copy, so if allocating the copy throws, the
    // deleter still releases the model.
    m.solver->svm.reset(trained);
    ownSupportVectors(trained);
    // The dense copy is built from the model's own vectors, after the training nodes have been
    // replaced.
    m.solver->makeDense(x.cols);
    return m;
}

// classNames must already be set, because k is taken from it; the result replaces solver->linear.
void QxClassModel::trainLinear(const QxLinearRows& x, const std::vector<int32_t>& classOf,
                               const QxTrainOptions& options) {
    QxLinearSvmOptions lo;
    lo.C = options.C;
    lo.eps = options.eps > 0 ? options.eps : 0.1;
    // With bias 1.0, linearText and liblinear read w as x.cols + 1 rows of nrW weights, so the
    // weights from qxTrainLinearSvm are used in that layout.
    lo.bias = 1.0;
    lo.jobs = options.jobs;
    const auto k = static_cast<int32_t>(classNames.size());
    const std::vector<double> w = qxTrainLinearSvm(x, classOf, k, lo);
    // Kept as the liblinear model it is, so the model file embeds
    // liblinear's text and liblinear's prediction applies it.
    std::unique_ptr<model, LinearModelDeleter> lm(cArray<model>(1));
    // cArray zeroed the struct, so any field not set here stays 0 or null.
    lm->param.solver_type = L2R_L2LOSS_SVC_DUAL;
    lm->param.C = options.C;
    lm->param.eps = lo.eps;
    lm->nr_class = k;
    lm->nr_feature = static_cast<int>(x.cols);
    lm->bias = lo.bias;
    lm->label = cArray<int>(k);
    // Labels 0..k-1 make predict_values return the class index itself.
    for (int32_t i = 0; i < k; ++i) lm->label[i] = i;
    lm->w = cArray<double>(w.size());
    std::copy(w.begin(), w.end(), lm->w);
    solver->linear = std::move(lm);
}

// x is taken by value because scaling rewrites its rows in place below.
QxClassModel QxClassModel::qxTrainLinear(QxLinearRows x, const std::vector<int32_t>& classOf,
                                         const std::vector<std::string>& names, const QxTrainOptions& options) {
    // A zero-row set is also rejected here, because the scaling below starts from row 0.
    if (x.values.size() != x.rows * x.cols || classOf.size() != x.rows || x.cols == 0 || x.rows == 0) {
        QX_THROW(7, "<QxClassModel::qxTrain()> the features and the classes do not match in number");
    }
    // The checks of qxTrain on a one-row stand-in for the rows (classes,
    // names, C), then the rows' own.
    QxTrainOptions checked = options;
    checked.kernel = "linear";
    {
        // One zero row per class, class i in row i: every row check passes, so only the names,
        // kernel, C and gamma can fail.
        QxFeatureRows probe;
        probe.rows = names.size();
        probe.cols = 1;
        probe.values.assign(probe.rows, 0.0);
        std::vector<int32_t> each(names.size());
        std::vector<std::size_t> all(names.size());
        std::iota(each.begin(), each.end(), 0);
        std::iota(all.begin(), all.end(), std::size_t{0});
        qxCheckTraining(probe, each, names, checked, all);
    }
    // The row checks of qxCheckTraining, repeated on the float rows with the same messages.
    std::vector<std::size_t> perClass(names.size(), 0);
    for (std::size_t r = 0; r < x.rows; ++r) {
        if (classOf[r] < 0 || static_cast<std::size_t>(classOf[r]) >= names.size()) {
            QX_THROW(7, "<QxClassModel::qxTrain()> row " + std::to_string(r) + " is not a row of a known class");
        }
        const float* row = x.qxRow(r);
        for (std::size_t f = 0; f < x.cols; ++f) {
            if (!std::isfinite(row[f])) {
                QX_THROW(7, "<QxClassModel::qxTrain()> row " + std::to_string(r) + " holds NaN or infinity");
            }
        }
        ++perClass[classOf[r]];
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (perClass[k] == 0) QX_THROW(7, "<QxClassModel::qxTrain()> class '" + names[k] + "' has no training rows");
    }
    QxClassModel m;
    m.featureLength = x.cols;
    m.classNames = names;
    m.kernel = "linear";
    m.C = options.C;
    if (options.scale) {
        // The same min/max fit as qxFit, over floats widened to double.
        m.scaling.low.assign(x.qxRow(0), x.qxRow(0) + x.cols);
        m.scaling.high = m.scaling.low;
        for (std::size_t r = 1; r < x.rows; ++r) {
            const float* row = x.qxRow(r);
            for (std::size_t f = 0; f < x.cols; ++f) {
                m.scaling.low[f] = std::min<double>(m.scaling.low[f], row[f]);
                m.scaling.high[f] = std::max<double>(m.scaling.high[f], row[f]);
            }
        }
        for (std::size_t r = 0; r < x.rows; ++r) {
            float* row = x.qxRow(r);
            // The scaled value is rounded back to float, as qxTrain's linear path does.
            for (std::size_t f = 0; f < x.cols; ++f) row[f] = static_cast<float>(m.scaling.qxApply(f, row[f]));
        }
    }
    m.trainLinear(x, classOf, options);
    return m;
}

// ---- prediction -------------------------------------------------------------

void QxClassModel::qxCheckFeatureLength(std::size_t length, const std::string& where) const {
    // Throws code 7 with the caller's `where` prefix when the length differs.
    if (length != featureLength) {
        QX_THROW(7, where + ": " + std::to_string(length) + " features where the model expects " +
                        std::to_string(featureLength));
    }
}

int32_t QxClassModel::qxPredict(const double* row) const {
    // The scores are computed and then dropped.
    std::vector<double> unused;
    return qxScores(row, unused);
}

int32_t QxClassModel::qxScores(const double* row, std::vector<double>& scores) const {
    // row must hold featureLength values; a NaN or infinity throws code 7 before any solver runs.
    if (!allFinite(row, featureLength)) QX_THROW(7, "<QxClassModel::qxPredict()> a feature is NaN or infinity");
    const std::size_t k = classNames.size();
    double label = 0;
    if (solver->linear) {
        std::vector<feature_node> nodes;
        // Room for every feature, the bias node and the terminator, so appending never
        // reallocates.
        nodes.reserve(featureLength + 2);
        appendNodes(row, scaling, featureLength, solver->linear->bias, nodes);
        // One decision value for two classes and k otherwise, the same layout qxScoreNames names.
        scores.assign(k == 2 ? 1 : k, 0.0);
        // predict_values returns the label as a double; it is cast to int32_t at the end.
        label = predict_values(solver->linear.get(), nodes.data(), scores.data());
    } else if (solver->svm && !solver->dense.sv.empty()) {
        std::vector<double> x(featureLength);
        for (std::size_t f = 0; f < featureLength; ++f) x[f] = scaling.qxEnabled() ? scaling.qxApply(f, row[f]) : row[f];
        // k(k-1)/2 pairwise decisions, for example 6 for k = 4, in the pair order of
        // denseDecisions.
        scores.assign(k * (k - 1) / 2, 0.0);
        label = denseDecisions(*solver->svm, solver->dense, x.data(), scores.data());
    } else if (solver->svm) {
        std::vector<svm_node> nodes;
        nodes.reserve(featureLength + 1);
        appendNodes(row, scaling, featureLength, 0.0, nodes);
        if (probability) {
            scores.assign(k, 0.0);
            // One probability per class.
            label = svm_predict_probability(solver->svm.get(), nodes.data(), scores.data());
        } else {
            scores.assign(k * (k - 1) / 2, 0.0);
            label = svm_predict_values(solver->svm.get(), nodes.data(), scores.data());
        }
    } else {
        // Reached only by a model that was neither trained nor loaded.
        QX_THROW(5, "<QxClassModel::qxPredict()> the model is not trained");
    }
    return static_cast<int32_t>(label);
}

// Names in the same order as the values qxScores fills: the class names when there is one value
// per class, otherwise 'A_vs_B' for each pair in order (0,1), (0,2), ..., (1,2). A two-class
// linear model gets its single name this way.
std::vector<std::string> QxClassModel::qxScoreNames() const {
    const std::size_t k = classNames.size();
    if ((kernel == "rbf" && probability) || (kernel == "linear" && k > 2)) return classNames;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = i + 1; j < k; ++j) names.push_back(classNames[i] + "_vs_" + classNames[j]);
    }
    return names;
}

void QxClassModel::qxSetLabelKind(const std::string& kind) {
    // The three kinds that fromView accepts on its 'classes' line.
    if (kind != "text" && kind != "integer" && kind != "real") {
        QX_THROW(7, "<QxClassModel::qxSetLabelKind()> unknown label kind '" + kind + "'");
    }
    labelKind = kind;
}

void QxClassModel::qxSetFeatures(const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos) {
        QX_THROW(7, "<QxClassModel::qxSetFeatures()> the feature settings must be one line");
    }
    // An empty line is stored as "none", as fromView does, so the written 'features' line is never
    // bare.
    features = line.empty() ? "none" : line;
}

// ---- writing ------------------------------------------------------------------

namespace {

// libsvm's model file layout for a C-SVC RBF model; readSvm reads back exactly these lines, in
// this order.
std::string svmText(const svm_model& m) {
    std::ostringstream out;
    const int k = m.nr_class;
    const int pairs = k * (k - 1) / 2;
    out << "svm_type c_svc\nkernel_type rbf\ngamma " << number(m.param.gamma) << "\nnr_class " << k
        << "\ntotal_sv " << m.l << "\nrho";
    for (int i = 0; i < pairs; ++i) out << ' ' << number(m.rho[i]);
    out << "\nlabel";
    for (int i = 0; i < k; ++i) out << ' ' << m.label[i];
    // The probA and probB lines appear only when both arrays exist; on reading, their presence
    // marks the model as a probability model.
    if (m.probA != nullptr && m.probB != nullptr) {
        out << "\nprobA";
        for (int i = 0; i < pairs; ++i) out << ' ' << number(m.probA[i]);
        out << "\nprobB";
        for (int i = 0; i < pairs; ++i) out << ' ' << number(m.probB[i]);
    }
    out << "\nnr_sv";
    for (int i = 0; i < k; ++i) out << ' ' << m.nSV[i];
    out << "\nSV\n";
    for (int i = 0; i < m.l; ++i) {
        // Each line holds k - 1 coefficients, then the index:value pairs, each followed by a
        // space; readSvm splits on white space, so the trailing space is harmless.
        for (int j = 0; j < k - 1; ++j) out << number(m.sv_coef[j][i]) << ' ';
        for (const svm_node* p = m.SV[i]; p->index != -1; ++p) out << p->index << ':' << number(p->value) << ' ';
        out << '\n';
    }
    return out.str();
}

std::string linearText(const model& m) {
    std::ostringstream out;
    // One weight per row for two classes, k otherwise.
    const int nrW = m.nr_class == 2 ? 1 : m.nr_class;
    // A bias of 0 or more adds one weight row for the bias feature.
    const int wSize = m.nr_feature + (m.bias >= 0 ? 1 : 0);
    out << "solver_type L2R_L2LOSS_SVC_DUAL\nnr_class " << m.nr_class << "\nlabel";
    for (int i = 0; i < m.nr_class; ++i) out << ' ' << m.label[i];
    out << "\nnr_feature " << m.nr_feature << "\nbias " << number(m.bias) << "\nw\n";
    for (int i = 0; i < wSize; ++i) {
        for (int j = 0; j < nrW; ++j) out << number(m.w[static_cast<std::size_t>(i) * nrW + j]) << ' ';
        out << '\n';
    }
    return out.str();
}

// Every line these writers emit ends in '\n', so the count of newlines is the number of lines
// announced to fromView.
std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// The sections are written in the order fromView reads them.
std::string QxClassModel::qxToText() const {
    if (!solver->svm && !solver->linear) QX_THROW(5, "<QxClassModel::qxToText()> the model is not trained");
    std::ostringstream out;
    out << "qxfolio-model " << kFormatVersion << "\nfeatures " << features << "\nfeature-length " << featureLength
        << "\n";
    if (scaling.qxEnabled()) {
        out << "scaling minmax\nmin";
        for (const double v : scaling.low) out << ' ' << number(v);
        out << "\nmax";
        for (const double v : scaling.high) out << ' ' << number(v);
        out << "\n";
    } else {
        out << "scaling none\n";
    }
    out << "classes " << classNames.size() << ' ' << labelKind << "\n";
    for (const std::string& name : classNames) out << "class " << name << "\n";
    if (solver->linear) {
        const std::string inner = linearText(*solver->linear);
        // C goes on this line because the embedded liblinear text does not carry it.
        out << "kernel linear C=" << number(C) << "\nliblinear-model " << lineCount(inner) << "\n" << inner;
    } else {
        const std::string inner = svmText(*solver->svm);
        // gamma appears both here and in the libsvm text; fromView requires the two to be the same
        // double.
        out << "kernel rbf C=" << number(C) << " gamma=" << number(gamma) << " probability=" << (probability ? 1 : 0)
            << "\nlibsvm-model " << lineCount(inner) << "\n" << inner;
    }
    out << "end\n";
    return out.str();
}

void QxClassModel::qxSave(const std::string& path) const {
    const std::string text = qxToText();
    // Binary mode writes each '\n' unchanged.
    std::ofstream out(path, std::ios::binary);
    if (!out) QX_THROW(2, path + ": cannot create the model file: " + std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // close flushes the stream, and a failed flush sets the stream state that is checked next.
    out.close();
    if (!out) QX_THROW(2, path + ": writing the model file failed");
}

// ---- reading ------------------------------------------------------------------

namespace {

// The words of a line, split at white space as a stream's >> splits them.
class Words {
public:
    // rest is a view, so the line must outlive the Words object.
    explicit Words(std::string_view line) : rest(line) {}
    // Skips leading white space, then takes the run up to the next white space; an empty word
    // means the line is used up.
    bool next(std::string_view& word) {
        std::size_t b = 0;
        while (b < rest.size() && isSpace(rest[b])) ++b;
        std::size_t e = b;
        while (e < rest.size() && !isSpace(rest[e])) ++e;
        word = rest.substr(b, e - b);
        // Drops everything up to the end of the word, so the next call starts after it.
        rest.remove_prefix(e);
        return !word.empty();
    }

private:
    // The white-space set of the C locale, tested without any locale lookup.
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    std::string_view rest;
};

// Walks the model text line by line; every fault throws code 4 naming the
// file and the line, so a damaged model never loads half-read.
class Reader {
public:
    // Lines are views into `text`, which must outlive the reader: a model
    // of a few hundred support vectors is megabytes, not worth copying.
    Reader(std::string_view text, std::string where) : where(std::move(where)) {
        // A final '\n' adds no empty line, and a '\r' before each '\n' is dropped, so CRLF files
        // read the same.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line(text.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
            start = end + 1;
        }
    }

    // at counts the lines taken, so after a line is taken it is that line's 1-based number: an
    // error in the third line reports ':3:'.
    [[noreturn]] void fail(const std::string& what, int32_t code = 4) const {
        QX_THROW(code, where + ":" + std::to_string(at) + ": " + what);
    }
    bool done() const { return at >= lines.size(); }
    std::size_t remaining() const { return lines.size() - at; }

    // The next line, which must start with `key` and a space (or be `key`);
    // returns the rest.
    std::string expect(const std::string& key) {
        // at is stepped first, so the message names the line just past the end.
        if (done()) {
            ++at;
            fail("the model is cut short (expected '" + key + "')");
        }
        const std::string_view line = lines[at++];
        // A bare key yields an empty rest.
        if (line == key) return "";
        // The key must be followed by a space, so 'classesX' does not match 'classes'.
        if (line.compare(0, key.size() + 1, key + " ") != 0) fail("expected '" + key + "'");
        return std::string(line.substr(key.size() + 1));
    }
    // Tests the next line the way expect does, without taking it.
    bool peek(const std::string& key) const {
        return !done() && (lines[at] == key || lines[at].compare(0, key.size() + 1, key + " ") == 0);
    }
    std::vector<std::string> words(const std::string& key) {
        const std::string rest = expect(key);
        std::vector<std::string> out;
        Words in(rest);
        for (std::string_view w; in.next(w);) out.emplace_back(w);
        return out;
    }
    // The k-th line from here on, not taken (k < remaining()).
    std::string_view ahead(std::size_t k) const { return lines[at + k]; }
    // The next line whole, taken; throws when none is left.
    std::string_view rawLine() {
        if (done()) {
            ++at;
            fail("the model is cut short");
        }
        return lines[at++];
    }

    // from_chars first: correctly rounded like strtod, so the same double,
    // without strtod's locale lookups; whatever it does not take in full
    // (a sign '+', a number out of range) goes the strtod way, which decides.
    double real(std::string_view text) const {
        double v = 0;
        const char* const end = text.data() + text.size();
        const auto got = std::from_chars(text.data(), end, v);
        // from_chars may yield infinity or NaN; those, like a leading '+' or trailing text, go on
        // to strtod, which rejects non-finite results.
        if (got.ec == std::errc() && got.ptr == end && std::isfinite(v)) return v;
        return realByStrtod(std::string(text));
    }
    long long integer(std::string_view text, long long lo, long long hi) const {
        long long v = 0;
        const char* const end = text.data() + text.size();
        const auto got = std::from_chars(text.data(), end, v);
        // A value out of range or a leading '+' goes on to strtoll, which either accepts it or
        // throws with the range in the message.
        if (got.ec == std::errc() && got.ptr == end && v >= lo && v <= hi) return v;
        return integerByStrtoll(std::string(text), lo, hi);
    }
    double realByStrtod(const std::string& text) const {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(text.c_str(), &end);
        // Empty text, text left after the number, or a non-finite value throws code 4.
        if (text.empty() || *end != '\0' || !std::isfinite(v)) fail("'" + text + "' is not a number");
        return v;
    }
    long long integerByStrtoll(const std::string& text, long long lo, long long hi) const {
        char* end = nullptr;
        // errno is cleared, because strtoll sets ERANGE only on overflow and an earlier value
        // would read as a false overflow.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi) {
            fail("'" + text + "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        }
        return v;
    }
    std::vector<double> reals(const std::string& key, std::size_t count) {
        const std::vector<std::string> w = words(key);
        // The count must match exactly; extra values are an error too.
        if (w.size() != count) fail("'" + key + "' holds " + std::to_string(w.size()) + " values, not " + std::to_string(count));
        std::vector<double> v;
        for (const std::string& s : w) v.push_back(real(s));
        return v;
    }
    // "name=value" as the value.
    double field(const std::string& word, const std::string& name) const {
        // Turns 'C=1' into 1; a word not starting with the name and '=' throws.
        if (word.compare(0, name.size() + 1, name + "=") != 0) fail("expected " + name + "=");
        return real(word.substr(name.size() + 1));
    }
    std::size_t line() const { return at; }

private:
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    std::string where;
};

// The labels must be exactly 0..k-1 in order, for example 'label 0 1 2' for k = 3, which lets the
// readers set label[i] = i.
void expectClassLabels(Reader& in, const std::string& key, int k) {
    const std::vector<std::string> w = in.words(key);
    if (w.size() != static_cast<std::size_t>(k)) in.fail("'" + key + "' must list " + std::to_string(k) + " classes");
    for (int i = 0; i < k; ++i) {
        if (in.integer(w[i], 0, k - 1) != i) in.fail("the classes must be numbered 0.." + std::to_string(k - 1) + " in order");
    }
}

// Returns a model that the caller takes ownership of; on any error the unique_ptr frees what was
// built. lineBudget is the line count announced by the file.
svm_model* readSvm(Reader& in, int k, std::size_t featureLength, std::size_t lineBudget) {
    std::unique_ptr<svm_model, SvmModelDeleter> m(cArray<svm_model>(1));
    // Set first, so once SV is filled, destroying the model frees the support vector block as
    // well.
    m->free_sv = 1;
    if (in.expect("svm_type") != "c_svc") in.fail("only c_svc models are read", 3);
    if (in.expect("kernel_type") != "rbf") in.fail("only rbf kernels are read", 3);
    m->param.svm_type = C_SVC;
    m->param.kernel_type = RBF;
    m->param.gamma = in.real(in.expect("gamma"));
    if (!(m->param.gamma > 0)) in.fail("gamma must be positive");
    // nr_class must equal k from the 'classes' line.
    if (in.integer(in.expect("nr_class"), 2, QxClassModel::kMaxClasses) != k) in.fail("nr_class differs from the classes");
    m->nr_class = k;
    // Every support vector takes a line of its own: more than the lines
    // that are there is a damaged count, found before anything is allocated.
    m->l = static_cast<int>(in.integer(in.expect("total_sv"), 1, static_cast<long long>(lineBudget)));
    const std::size_t pairs = static_cast<std::size_t>(k) * (k - 1) / 2;
    // reals checks the count before anything is allocated.
    const std::vector<double> rho = in.reals("rho", pairs);
    m->rho = cArray<double>(pairs);
    std::copy(rho.begin(), rho.end(), m->rho);
    expectClassLabels(in, "label", k);
    m->label = cArray<int>(k);
    for (int i = 0; i < k; ++i) m->label[i] = i;
    // When a probA line is present, a probB line must follow it.
    if (in.peek("probA")) {
        const std::vector<double> a = in.reals("probA", pairs), b = in.reals("probB", pairs);
        m->probA = cArray<double>(pairs);
        m->probB = cArray<double>(pairs);
        std::copy(a.begin(), a.end(), m->probA);
        std::copy(b.begin(), b.end(), m->probB);
        m->param.probability = 1;
    }
    const std::vector<std::string> nsv = in.words("nr_sv");
    if (nsv.size() != static_cast<std::size_t>(k)) in.fail("nr_sv must list " + std::to_string(k) + " counts");
    m->nSV = cArray<int>(k);
    long long total = 0;
    // Each count lies in 0..l and the counts must add up to l: total_sv 5 with nr_sv 2 2 fails.
    for (int i = 0; i < k; ++i) total += m->nSV[i] = static_cast<int>(in.integer(nsv[i], 0, m->l));
    if (total != m->l) in.fail("nr_sv does not add up to total_sv");
    in.expect("SV");
    // Checked before the colon count below reads that many lines ahead.
    if (in.remaining() < static_cast<std::size_t>(m->l)) in.fail("the model is cut short in its support vectors");

    // The vectors go into one block, as a loaded model keeps them (libsvm
    // frees SV[0] as that block): size it from the lines' index:value pairs
    // and parse straight into it.
    std::size_t pairCount = 0;
    for (int i = 0; i < m->l; ++i) {
        const std::string_view line = in.ahead(static_cast<std::size_t>(i));
        pairCount += static_cast<std::size_t>(std::count(line.begin(), line.end(), ':'));
    }
    // One node for each pair plus one terminator per vector.
    const std::size_t blockSize = pairCount + static_cast<std::size_t>(m->l);
    // Freed with std::free if an error throws before the model takes the block over.
    std::unique_ptr<svm_node, void (*)(void*)> block(cArray<svm_node>(blockSize), &std::free);
    std::size_t used = 0;
    // The coefficients are gathered per vector, then copied into the k - 1 rows libsvm keeps.
    std::vector<std::vector<double>> coef(k - 1, std::vector<double>(m->l));
    std::vector<std::size_t> start;
    for (int i = 0; i < m->l; ++i) {
        Words line(in.rawLine());
        std::string_view word;
        for (int j = 0; j < k - 1; ++j) {
            if (!line.next(word)) in.fail("a support vector lacks its coefficients");
            coef[j][i] = in.real(word);
        }
        start.push_back(used);
        long long last = 0;
        while (line.next(word)) {
            const std::size_t colon = word.find(':');
            if (colon == std::string_view::npos) in.fail("'" + std::string(word) + "' is not index:value");
            // Indices lie in 1..featureLength, so the writes in makeDense stay inside the row;
            // strictly rising indices also rule out repeats.
            const long long index = in.integer(word.substr(0, colon), 1, static_cast<long long>(featureLength));
            if (index <= last) in.fail("feature indices must rise");
            last = index;
            // One colon a pair: the count above leaves room for every pair.
            block.get()[used++] = svm_node{static_cast<int>(index), in.real(word.substr(colon + 1))};
        }
        // Each vector ends with a terminator, the slot the count reserved for it.
        block.get()[used++] = svm_node{-1, 0.0};
    }
    m->sv_coef = cArray<double*>(k - 1);
    for (int j = 0; j < k - 1; ++j) {
        m->sv_coef[j] = cArray<double>(m->l);
        std::copy(coef[j].begin(), coef[j].end(), m->sv_coef[j]);
    }
    // Each SV[i] points into the block, and SV[0] is the block's start.
    m->SV = cArray<svm_node*>(m->l);
    for (int i = 0; i < m->l; ++i) m->SV[i] = block.get() + start[i];
    // Released only after SV is set; from here the model frees the block through free_sv.
    block.release();
    return m.release();
}

// Same pattern as readSvm: the returned model belongs to the caller, and errors free what was
// built.
model* readLinear(Reader& in, int k, std::size_t featureLength) {
    std::unique_ptr<model, LinearModelDeleter> m(cArray<model>(1));
    if (in.expect("solver_type") != "L2R_L2LOSS_SVC_DUAL") in.fail("only L2R_L2LOSS_SVC_DUAL linear models are read", 3);
    m->param.solver_type = L2R_L2LOSS_SVC_DUAL;
    if (in.integer(in.expect("nr_class"), 2, QxClassModel::kMaxClasses) != k) in.fail("nr_class differs from the classes");
    m->nr_class = k;
    expectClassLabels(in, "label", k);
    m->label = cArray<int>(k);
    for (int i = 0; i < k; ++i) m->label[i] = i;
    // Read within 1..2^30, then it must equal the model's feature-length.
    const long long nf = in.integer(in.expect("nr_feature"), 1, 1LL << 30);
    if (static_cast<std::size_t>(nf) != featureLength) in.fail("nr_feature differs from feature-length");
    m->nr_feature = static_cast<int>(nf);
    m->bias = in.real(in.expect("bias"));
    // -1 means no bias weight row; any other value must be positive, which also rejects NaN.
    if (m->bias != -1 && !(m->bias > 0)) in.fail("bias must be positive or -1");
    in.expect("w");
    const std::size_t nrW = k == 2 ? 1 : static_cast<std::size_t>(k);
    const std::size_t wSize = static_cast<std::size_t>(nf) + (m->bias >= 0 ? 1 : 0);
    // Checked before the weights are allocated.
    if (in.remaining() < wSize) in.fail("the model is cut short in its weights");
    m->w = cArray<double>(wSize * nrW);
    for (std::size_t i = 0; i < wSize; ++i) {
        Words line(in.rawLine());
        std::string_view word;
        for (std::size_t j = 0; j < nrW; ++j) {
            if (!line.next(word)) in.fail("a weight row is short");
            m->w[i * nrW + j] = in.real(word);
        }
        // Each row must hold exactly nrW weights.
        if (line.next(word)) in.fail("a weight row is long");
    }
    return m.release();
}

}  // namespace

// fromView keeps only views into text, which lives for the whole call.
QxClassModel QxClassModel::qxFromText(const std::string& text, const std::string& where) {
    return fromView(text, where);
}

// Reads the sections in the order qxToText writes them; any error throws with `where` and the line
// number.
QxClassModel QxClassModel::fromView(std::string_view text, const std::string& where) {
    Reader in(text, where);
    const std::vector<std::string> head = in.words("qxfolio-model");
    if (head.size() != 1) in.fail("not a qxfolio model file");
    // The version is compared as text, so '01' does not match 1.
    if (head[0] != std::to_string(kFormatVersion)) {
        in.fail("model format version " + head[0] + "; this program reads version " + std::to_string(kFormatVersion), 3);
    }
    QxClassModel m;
    m.features = in.expect("features");
    if (m.features.empty()) m.features = "none";
    // feature-length lies in 1..2^24 and sizes the scaling lines and the index range of the
    // support vectors.
    m.featureLength = static_cast<std::size_t>(in.integer(in.expect("feature-length"), 1, 1 << 24));
    const std::string scaling = in.expect("scaling");
    if (scaling == "minmax") {
        m.scaling.low = in.reals("min", m.featureLength);
        m.scaling.high = in.reals("max", m.featureLength);
        for (std::size_t f = 0; f < m.featureLength; ++f) {
            // A min above its max is rejected; equal bounds are accepted.
            if (m.scaling.low[f] > m.scaling.high[f]) in.fail("a scaling min exceeds its max");
        }
    } else if (scaling != "none") {
        in.fail("unknown scaling '" + scaling + "'", 3);
    }
    const std::vector<std::string> classes = in.words("classes");
    if (classes.size() != 2) in.fail("expected 'classes K KIND'");
    // k lies in 2..kMaxClasses and sets the count of 'class' lines and of the solver's classes.
    const int k = static_cast<int>(in.integer(classes[0], 2, kMaxClasses));
    if (classes[1] != "text" && classes[1] != "integer" && classes[1] != "real") in.fail("unknown label kind '" + classes[1] + "'");
    m.labelKind = classes[1];
    for (int i = 0; i < k; ++i) {
        m.classNames.push_back(in.expect("class"));
        if (m.classNames.back().empty()) in.fail("a class name is empty");
    }
    const std::vector<std::string> kernel = in.words("kernel");
    if (kernel.empty()) in.fail("the kernel is missing");
    m.kernel = kernel[0];
    if (m.kernel == "rbf") {
        if (kernel.size() != 4) in.fail("expected 'kernel rbf C= gamma= probability='");
        m.C = in.field(kernel[1], "C");
        m.gamma = in.field(kernel[2], "gamma");
        // Any non-zero value counts as true.
        m.probability = in.field(kernel[3], "probability") != 0;
        // The announced line count bounds total_sv inside readSvm and is compared with the lines
        // actually read.
        const std::size_t lines = static_cast<std::size_t>(in.integer(in.expect("libsvm-model"), 1, 1LL << 40));
        const std::size_t first = in.line();
        m.solver->svm.reset(readSvm(in, k, m.featureLength, lines));
        // The dense copy is built from the model just read; a model that fails its conditions
        // keeps the sparse path.
        m.solver->makeDense(m.featureLength);
        if (in.line() - first != lines) in.fail("the libsvm model does not have the lines it announces");
        // The probability flag must agree with whether the libsvm text has probA and probB lines.
        if (m.probability != (m.solver->svm->probA != nullptr)) in.fail("probability does not match the libsvm model");
        // An exact comparison, which holds for text written by qxToText because both values were
        // printed with %.17g.
        if (m.gamma != m.solver->svm->param.gamma) in.fail("gamma does not match the libsvm model");
    } else if (m.kernel == "linear") {
        if (kernel.size() != 2) in.fail("expected 'kernel linear C='");
        m.C = in.field(kernel[1], "C");
        const std::size_t lines = static_cast<std::size_t>(in.integer(in.expect("liblinear-model"), 1, 1LL << 40));
        const std::size_t first = in.line();
        m.solver->linear.reset(readLinear(in, k, m.featureLength));
        if (in.line() - first != lines) in.fail("the liblinear model does not have the lines it announces");
    } else {
        in.fail("unknown kernel '" + m.kernel + "'", 3);
    }
    // After 'end', only empty lines may follow.
    in.expect("end");
    while (!in.done()) {
        if (!in.rawLine().empty()) in.fail("text after the end of the model");
    }
    return m;
}

namespace {

// A model file read whole in few calls (its size is known for a regular
// file). It is read rather than mapped: a mapped file that another process
// cuts short kills the reader with a bus error.
class ModelText {
public:
    // Reads the whole file into text; the descriptor is closed before any read error is thrown.
    explicit ModelText(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) QX_THROW(2, path + ": cannot read the model file: " + std::strerror(errno));
        struct stat st {};
        // Reserves only for a regular file of known size, so appending seldom reallocates; other
        // files grow as they are read.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            text.reserve(static_cast<std::size_t>(st.st_size) + 1);
        }
        char block[1 << 16];
        ssize_t got;
        // read returns 0 at end of file; a read cut short by a signal (EINTR) is retried.
        while ((got = ::read(fd, block, sizeof block)) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                const int error = errno;
                ::close(fd);
                QX_THROW(2, path + ": reading the model file failed: " + std::strerror(error));
            }
            text.append(block, static_cast<std::size_t>(got));
        }
        ::close(fd);
    }

    std::string_view view() const { return text; }

private:
    std::string text;
};

}  // namespace

QxClassModel QxClassModel::qxLoad(const std::string& path) {
    // text stays alive until fromView returns, since the lines are views into it.
    const ModelText text(path);
    return fromView(text.view(), path);
}
