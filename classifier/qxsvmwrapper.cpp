/*
 * Checks training input, builds a libsvm problem over node storage the wrapper owns, trains an RBF
 * C-SVC, saves the model to the file named at construction, and scores the rows left out of
 * training into a confusion table. The listed indices choose the training rows; qxEvaluate uses
 * all the other rows and needs a successful qxTrain first. Each evaluation appends one square
 * block of row-normalised fractions to `table`, which qxWriteMatrix writes out in full.
 */
#include "classifier/qxsvmwrapper.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

// Installed as libsvm's print hook; flushing shows each progress message as soon as it is written.
void printToStandardError(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Takes its argument by value, so a caller that moves a vector in gets it sorted without a further
// copy.
std::vector<int32_t> sortedCopy(std::vector<int32_t> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// An empty matrix passes because the lambda is never called; otherwise every row is compared with
// the first.
bool rowsHaveEqualLength(const QxSVMWrapper::Matrix& matrix) {
    return std::all_of(matrix.begin(), matrix.end(), [&](const std::vector<double>& row) {
        return row.size() == matrix.front().size();
    });
}

// Rows not listed in the (ascending) training indices, in ascending order.
std::vector<std::size_t> testRows(std::size_t rowCount, const std::vector<int32_t>& sortedIndices) {
    // Needs indices that are distinct and below rowCount, as qxCheckIndices ensures, for this
    // reserve size to make sense.
    std::vector<std::size_t> rows;
    rows.reserve(rowCount - sortedIndices.size());
    std::size_t u = 0;
    // A merge walk over both ascending sequences: rowCount 5 with indices {1, 3} gives {0, 2, 4}.
    for (std::size_t v = 0; v < rowCount; ++v) {
        if (u < sortedIndices.size() && v == static_cast<std::size_t>(sortedIndices[u]))
            ++u;
        else
            rows.push_back(v);
    }
    return rows;
}

// The distinct labels of the training rows: the classes libsvm will train.
std::set<int32_t> trainingClasses(const std::vector<int32_t>& labels,
                                  const std::vector<int32_t>& indices) {
    std::set<int32_t> classes;
    // at() throws std::out_of_range for an index outside `labels`.
    for (const int32_t index : indices)
        classes.insert(labels.at(index));
    return classes;
}

std::string classCountError(std::size_t classCount) {
    // An empty string means the count is acceptable; callers test for emptiness.
    if (classCount <= static_cast<std::size_t>(QxSVMWrapper::kMaxClasses)) return "";
    return std::to_string(classCount) + " distinct training labels, more than the " +
           std::to_string(QxSVMWrapper::kMaxClasses) +
           " classes that can be trained (one model per pair of classes: the time grows with "
           "the square of their number)";
}

}  // namespace

QxSVMWrapper::QxSVMWrapper(std::string fileName)
    : paramArrays(&param), modelFileName(std::move(fileName)) {
    // libsvm's progress report is a diagnostic: keep standard output for
    // results.
    svm_set_print_string_function(&printToStandardError);
    // C-SVC with an RBF kernel: degree and coef0 are libsvm's polynomial and sigmoid settings, nu
    // and p those of other SVM types, and nr_weight 0 gives every class weight 1.
    param.svm_type = C_SVC;
    param.kernel_type = RBF;
    param.degree = 3;
    param.gamma = 0.0;  // chosen from the labels at training
    param.coef0 = 0.0;
    param.cache_size = 100.0;
    param.eps = 1e-10;
    param.C = 100000.0;
    param.nr_weight = 0;
    param.weight_label = nullptr;
    param.weight = nullptr;
    param.nu = 0.5;
    param.p = 0.1;
    param.shrinking = 1;
    param.probability = 0;
}

QxSVMWrapper::~QxSVMWrapper() = default;

// `out` must hold row.size() + 1 nodes; index -1 ends libsvm's node list, and feature indices
// start at 0.
void QxSVMWrapper::qxFillNodes(const std::vector<double>& row, svm_node* out) {
    // Every feature is stored, zeros included, so that the model file lists
    // each support vector in full.
    for (std::size_t j = 0; j < row.size(); ++j) {
        out[j].index = static_cast<int>(j);
        out[j].value = row[j];
    }
    out[row.size()].index = -1;
    out[row.size()].value = 0.0;
}

// Returns an empty string when every index is in range and listed once, otherwise the first
// problem found.
std::string QxSVMWrapper::qxCheckIndices(const std::vector<int32_t>& indices,
                                         std::size_t rowCount) {
    if (indices.empty()) return "no training rows listed";
    std::vector<bool> seen(rowCount, false);
    for (const int32_t index : indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= rowCount)
            return "training index " + std::to_string(index) + " is outside 0.." +
                   std::to_string(static_cast<long long>(rowCount) - 1);
        if (seen[index]) return "training index " + std::to_string(index) + " is listed twice";
        seen[index] = true;
    }
    return "";
}

std::string QxSVMWrapper::qxCheckLabels(const std::vector<int32_t>& labels,
                                        const std::vector<int32_t>& indices) {
    // Every row's label is checked, not only the training rows': training labels {1, 2, 4} give 3
    // classes, so label 4 is rejected.
    const std::size_t distinct = trainingClasses(labels, indices).size();
    const std::string countError = classCountError(distinct);
    if (!countError.empty()) return countError;
    const auto classCount = static_cast<int32_t>(distinct);
    for (std::size_t row = 0; row < labels.size(); ++row) {
        if (labels[row] < 1 || labels[row] > classCount)
            return "label " + std::to_string(labels[row]) + " of row " + std::to_string(row) +
                   " is outside 1.." + std::to_string(classCount) + " (" +
                   std::to_string(classCount) + " distinct training labels)";
    }
    return "";
}

int32_t QxSVMWrapper::qxTrain(Matrix matrix, std::vector<int32_t> labels,
                              std::vector<int32_t> indices) {
    // Unlisted, repeated or out-of-range rows would leave problem rows that
    // no matrix row fills; libsvm would read through null pointers.
    std::string inputError = qxCheckIndices(indices, std::min(matrix.size(), labels.size()));
    if (inputError.empty() && !rowsHaveEqualLength(matrix))
        inputError = "matrix rows differ in length";
    // Far more classes than libsvm can afford; beyond 46340 its pair count
    // overflows and training crashes.
    if (inputError.empty()) inputError = classCountError(trainingClasses(labels, indices).size());
    if (!inputError.empty()) {
        std::fprintf(stderr, "QxSVMWrapper::qxTrain: %s\n", inputError.c_str());
        return -1;
    }

    // Problem row u is the u-th smallest listed matrix row.
    const std::vector<int32_t> sorted = sortedCopy(std::move(indices));
    const std::size_t rowCount = sorted.size();
    // Every node row has this width because all matrix rows were checked to be the same length.
    const std::size_t width = matrix.front().size() + 1;  // features + terminator

    // A new problem replaces any earlier one; drop the model that points
    // into the old nodes before they go.
    model.reset();
    problemLabels.assign(rowCount, 0.0);
    problemRows.assign(rowCount, nullptr);
    nodes.assign(rowCount * width, svm_node{});
    for (std::size_t u = 0; u < rowCount; ++u) {
        const auto v = static_cast<std::size_t>(sorted[u]);
        problemLabels[u] = static_cast<double>(labels[v]);
        // problemRows point into `nodes`, so `nodes` must not be reallocated while the problem or
        // model is in use.
        problemRows[u] = &nodes[u * width];
        qxFillNodes(matrix[v], problemRows[u]);
    }
    problem.l = static_cast<int>(rowCount);
    problem.y = problemLabels.data();
    problem.x = problemRows.data();

    // Gamma 0 means not yet chosen: it becomes 1 over the largest training label, e.g. 0.25 for
    // labels 1..4, and a later qxTrain keeps that value.
    if (param.gamma == 0.0)
        param.gamma = 1.0 / *std::max_element(problemLabels.begin(), problemLabels.end());

    // svm_check_parameter returns null when the problem and parameters are accepted, else a
    // message kept in errorText.
    const char* const rejected = svm_check_parameter(&problem, &param);
    if (rejected != nullptr) {
        errorText = rejected;
        std::fprintf(stderr, "%s\n", rejected);
        return -1;
    }
    errorText.clear();

    // Returns -1 for rejected input, -2 when the model file cannot be written (the trained model
    // is still kept), 0 on success.
    model.reset(svm_train(&problem, &param));
    if (svm_save_model(modelFileName.c_str(), model.get()) != 0) {
        std::fprintf(stderr, "QxSVMWrapper::qxTrain: cannot write model file %s\n",
                     modelFileName.c_str());
        return -2;
    }
    return 0;
}

QxSVMWrapper::Matrix QxSVMWrapper::qxEvaluate(Matrix matrix, std::vector<int32_t> labels,
                                              std::vector<int32_t> indices) {
    if (!model) throw std::logic_error("QxSVMWrapper::qxEvaluate: no trained model");
    const std::size_t rowCount = std::min(matrix.size(), labels.size());
    const std::string indexError = qxCheckIndices(indices, rowCount);
    if (!indexError.empty()) throw std::invalid_argument("QxSVMWrapper::qxEvaluate: " + indexError);
    if (!rowsHaveEqualLength(matrix))
        throw std::invalid_argument("QxSVMWrapper::qxEvaluate: matrix rows differ in length");

    // Labels and predictions are expected in 1..classCount, matching the range qxCheckLabels
    // enforces.
    const int32_t classCount = svm_get_nr_class(model.get());
    const auto inClassRange = [classCount](int32_t label) {
        return label >= 1 && label <= classCount;
    };

    // Earlier evaluations stay in the table; this call fills rows first..first+classCount-1.
    const std::size_t first = table.size();
    table.resize(first + classCount, std::vector<double>(classCount, 0.0));

    // One node buffer serves every test row, sized from the first row plus the terminator.
    std::vector<svm_node> rowNodes(matrix.front().size() + 1);
    for (const std::size_t v : testRows(rowCount, sortedCopy(std::move(indices)))) {
        qxFillNodes(matrix[v], rowNodes.data());
        const auto predicted = static_cast<int32_t>(svm_predict(model.get(), rowNodes.data()));
        const int32_t actual = labels[v];
        if (!inClassRange(actual) || !inClassRange(predicted)) {
            // Removing this call's block leaves the table as it was before the call.
            table.resize(first);
            throw std::out_of_range("QxSVMWrapper::qxEvaluate: row " + std::to_string(v) +
                                    ": actual class " + std::to_string(actual) +
                                    ", predicted class " + std::to_string(predicted) +
                                    ", expected 1.." + std::to_string(classCount));
        }
        // Rows are actual classes and columns predicted ones, both shifted from 1-based labels.
        table[first + actual - 1][predicted - 1] += 1.0;
    }

    // Turns each new row's counts into fractions: counts 3 and 1 become 0.75 and 0.25.
    for (std::size_t i = first; i < table.size(); ++i) {
        // Cells hold whole counts here, so an integer sum is exact; a class
        // without test rows divides 0 by 0 and reads as NaN.
        int32_t sum = 0;
        for (const double count : table[i])
            sum += static_cast<int32_t>(count);
        for (double& cell : table[i])
            cell /= sum;
    }
    // The whole table is returned, earlier blocks included.
    return table;
}

bool QxSVMWrapper::qxWriteMatrix(const std::string& fileName) const {
    // "w+" truncates an existing file; the unique_ptr closes it on the early return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "w+"),
                                                         &std::fclose);
    if (!file) return false;
    for (const std::vector<double>& row : table) {
        // The table is square: as many columns as it has rows per evaluation.
        for (std::size_t j = 0; j < row.size(); ++j)
            std::fprintf(file.get(), "%4.4lf%c", row[j], j + 1 < row.size() ? '\t' : '\n');
    }
    const bool written = std::ferror(file.get()) == 0;
    // Releasing lets fclose's own result be checked; a write error or a failed close both give
    // false.
    return std::fclose(file.release()) == 0 && written;
}
