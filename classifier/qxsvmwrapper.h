#ifndef QX_CLASSIFIER_QXSVMWRAPPER_H
#define QX_CLASSIFIER_QXSVMWRAPPER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libsvm/svm.h>

/// Trains an RBF support-vector classifier (libsvm, C-SVC) on chosen rows of
/// a feature matrix, saves the model, classifies every other row and keeps a
/// row-normalised confusion table.
///
/// Usage, once per run: construct -> qxTrain -> qxEvaluate -> qxWriteMatrix.
///
/// Inputs shared by qxTrain and qxEvaluate:
///   matrix  - rows of doubles, all of the length of row 0 (F features)
///   labels  - one class label per matrix row, the integers 1..K
///   indices - 0-based rows to train on, any order, each at most once
class QxSVMWrapper {
public:
    using Matrix = std::vector<std::vector<double>>;

    /// The most classes (distinct training labels) accepted. libsvm trains
    /// one model per pair of classes, K (K - 1) / 2 of them: time grows with
    /// the square of K (a few thousand classes already take hours), and from
    /// K = 46341 on the pair count overflows libsvm's int.
    static constexpr int32_t kMaxClasses = 1000;

    /// Sets the training parameters (C-SVC, RBF, C = 1e5, eps = 1e-10,
    /// gamma chosen at training) and remembers where the model is saved.
    explicit QxSVMWrapper(std::string modelFileName);

    QxSVMWrapper(const QxSVMWrapper&) = delete;
    QxSVMWrapper& operator=(const QxSVMWrapper&) = delete;
    ~QxSVMWrapper();

    /// Trains on the listed rows and saves the model file.
    /// Returns 0 on success;
    ///  -1 when the input is unusable (see qxCheckIndices, rows of unequal
    ///     length, or more than kMaxClasses distinct training labels; message
    ///     on standard error) or libsvm rejects the parameters (libsvm's
    ///     message on standard error);
    ///  -2 when the model file could not be written (message on standard error).
    /// Notes:
    ///  (1) gamma, while still 0, becomes 1 / (largest training label): the
    ///      largest class label, not the number of features.
    ///  (2) Labels are not checked here beyond their number: libsvm trains on
    ///      any integer labels.
    ///  (3) libsvm prints its own progress report, sent to standard error
    ///      (constructing a wrapper points libsvm's print function there).
    int32_t qxTrain(Matrix matrix, std::vector<int32_t> labels, std::vector<int32_t> indices);

    /// Classifies every row not listed in indices, in ascending row order, and
    /// appends the K x K table (row: actual class, column: predicted class,
    /// each row divided by its number of test rows) to the kept table.
    /// Returns a copy of the whole kept table.
    /// Notes:
    ///  (1) A class without test rows gives a row of NaN (0 / 0).
    ///  (2) Only the newly appended rows are divided; rows from an earlier call
    ///      keep their values.
    /// Throws std::logic_error without a trained model, std::invalid_argument
    /// for unusable indices and std::out_of_range for an actual or predicted
    /// class outside 1..K.
    Matrix qxEvaluate(Matrix matrix, std::vector<int32_t> labels, std::vector<int32_t> indices);

    /// Writes the kept table, "%4.4lf" values separated by tabs, one row per
    /// line (an empty table gives an empty file). Returns false when the file
    /// cannot be opened or written.
    bool qxWriteMatrix(const std::string& fileName) const;

    /// Returns "" when indices name at least one row, each within
    /// 0..rowCount-1 and none twice; otherwise a message naming the
    /// offending value.
    static std::string qxCheckIndices(const std::vector<int32_t>& indices, std::size_t rowCount);

    /// Returns "" when K, the number of distinct labels among the training
    /// rows, is at most kMaxClasses and every label lies in 1..K; otherwise a
    /// message naming the class count, or the offending row and label.
    /// indices must have passed qxCheckIndices.
    static std::string qxCheckLabels(const std::vector<int32_t>& labels,
                                     const std::vector<int32_t>& indices);

    const svm_parameter& qxParameters() const { return param; }
    /// The text of libsvm's parameter check, or "" when it passed.
    const std::string& qxErrorText() const { return errorText; }

private:
    struct ParamArraysDeleter {
        void operator()(svm_parameter* p) const { svm_destroy_param(p); }
    };
    struct ModelDeleter {
        void operator()(svm_model* m) const { svm_free_and_destroy_model(&m); }
    };

    static void qxFillNodes(const std::vector<double>& row, svm_node* nodes);

    svm_parameter param{};
    // Releases the class-weight arrays of param when the wrapper goes.
    std::unique_ptr<svm_parameter, ParamArraysDeleter> paramArrays;
    // libsvm's problem points into these three; they must outlive model,
    // whose support vectors point into nodes (declared first, destroyed last).
    std::vector<double> problemLabels;
    std::vector<svm_node*> problemRows;
    std::vector<svm_node> nodes;
    svm_problem problem{};
    std::unique_ptr<svm_model, ModelDeleter> model;
    std::string errorText;
    std::string modelFileName;
    // The confusion tables of every evaluation, one after the other.
    Matrix table;
};

#endif
