#ifndef QX_CLASSIFIER_QXCLASSMODEL_H
#define QX_CLASSIFIER_QXCLASSMODEL_H

// A trained classifier as one self-describing text file: how the features
// were made, how they were scaled, the class names and the model itself
// (a kernel SVM trained by libsvm, or a linear SVM kept as a liblinear model).
// Knows nothing of images: features arrive as rows of numbers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/qxlinearsvm.h"

/// Rows of features, row-major, every row `cols` long.
struct QxFeatureRows {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;  // rows x cols

    const double* qxRow(std::size_t r) const { return values.data() + r * cols; }
};

/// Per-feature min and max fitted on training rows; a feature maps to
/// (x - min) / (max - min), or 0 when max == min. Empty: no scaling.
struct QxFeatureScaling {
    std::vector<double> low, high;

    bool qxEnabled() const { return !low.empty(); }
    /// Fits min and max on the listed rows (all rows when `rows` is null).
    static QxFeatureScaling qxFit(const QxFeatureRows& x, const std::vector<std::size_t>* rows = nullptr);
    double qxApply(std::size_t feature, double value) const {
        const double span = high[feature] - low[feature];
        return span > 0 ? (value - low[feature]) / span : 0.0;
    }
};

/// What training is asked to do.
struct QxTrainOptions {
    std::string kernel = "rbf";  // "rbf" (libsvm C-SVC) or "linear" (L2-reg. L2-loss dual, liblinear model)
    double C = 1.0;
    double gamma = 0.0;          // RBF only; 0: 1 / (features x variance of the scaled training rows)
    bool scale = true;           // fit min/max scaling on the training rows
    bool probability = false;    // RBF only: also fit class probabilities
    double eps = 0.0;            // stopping tolerance; 0: the solver's usual (1e-3 RBF, 0.1 linear)
    int32_t jobs = 1;            // linear: classes trained at once (the model does not depend on it)
};

/// A trained model and its file.
///
/// The file is text, one item a line:
///   qxfolio-model 1
///   features <how the features were made, or "none">
///   feature-length <F>
///   scaling none | scaling minmax, then "min v1 ... vF" and "max v1 ... vF"
///   classes <K> text|integer|real, then K lines "class <name>"
///   kernel rbf C=<C> gamma=<gamma> probability=0|1 | kernel linear C=<C>
///   libsvm-model <lines> | liblinear-model <lines>, then that many lines
///   end
/// Numbers are written with 17 significant digits, so saving and loading
/// give bit-identical predictions.
class QxClassModel {
public:
    static constexpr int32_t kFormatVersion = 1;
    static constexpr int32_t kMaxClasses = 1000;

    QxClassModel();
    ~QxClassModel();
    QxClassModel(QxClassModel&&) noexcept;
    QxClassModel& operator=(QxClassModel&&) noexcept;
    QxClassModel(const QxClassModel&) = delete;
    QxClassModel& operator=(const QxClassModel&) = delete;

    /// Trains on the listed rows of `x` (all rows when `rows` is null);
    /// classOf[r] is the class index (0..K-1) of row r of `x`, names the K
    /// class names in index order.
    /// Throws QxException: code 7 for unusable input (fewer than two classes
    /// among the rows, a class index outside 0..K-1, a row count that does
    /// not match, an unknown kernel, C or gamma not positive), code 13 when
    /// the solver fails.
    static QxClassModel qxTrain(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                                const std::vector<std::string>& names, const QxTrainOptions& options,
                                const std::vector<std::size_t>* rows = nullptr);

    /// The linear kernel on rows of floats, for sets too large for doubles:
    /// scales `x` in place (when options.scale) and trains on all its rows
    /// without another copy. Throws as qxTrain; options.kernel is ignored.
    static QxClassModel qxTrainLinear(QxLinearRows x, const std::vector<int32_t>& classOf,
                                      const std::vector<std::string>& names, const QxTrainOptions& options);

    /// The input checks of qxTrain alone, on the listed rows: throws what
    /// qxTrain throws for unusable input (code 7).
    static void qxCheckTraining(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                                const std::vector<std::string>& names, const QxTrainOptions& options,
                                const std::vector<std::size_t>& rows);

    /// Class index (0..K-1) of one row of qxFeatureLength() values.
    int32_t qxPredict(const double* row) const;
    /// The scores of one row (see qxScoreNames); the predicted class index
    /// is returned. RBF: the decision value of every class pair (positive
    /// votes for the first class of the pair), or with probability the
    /// probability of each class. Linear: one value per class (one in all,
    /// positive for the first class, with two classes).
    int32_t qxScores(const double* row, std::vector<double>& scores) const;
    std::vector<std::string> qxScoreNames() const;

    /// The file's text; qxSave writes it (throws code 2 when the file cannot
    /// be written).
    std::string qxToText() const;
    void qxSave(const std::string& path) const;
    /// Parses a model file. Throws QxException naming `where`: code 2 when
    /// it cannot be read, code 3 for another format version or an unknown
    /// kernel, code 4 when it is damaged or cut short.
    static QxClassModel qxFromText(const std::string& text, const std::string& where);
    static QxClassModel qxLoad(const std::string& path);

    /// Throws code 7 naming `where` unless `length` is the model's feature length.
    void qxCheckFeatureLength(std::size_t length, const std::string& where) const;

    std::size_t qxFeatureLength() const { return featureLength; }
    const std::vector<std::string>& qxClassNames() const { return classNames; }
    const std::string& qxLabelKind() const { return labelKind; }
    void qxSetLabelKind(const std::string& kind);  // "text", "integer" or "real"
    const std::string& qxFeatures() const { return features; }
    void qxSetFeatures(const std::string& line);  // one line; "" or "none": unknown
    const QxFeatureScaling& qxScaling() const { return scaling; }
    const std::string& qxKernel() const { return kernel; }
    double qxC() const { return C; }
    double qxGamma() const { return gamma; }
    bool qxProbability() const { return probability; }

private:
    struct Solver;  // the libsvm or liblinear model and its nodes
    static QxClassModel fromView(std::string_view text, const std::string& where);
    void trainLinear(const QxLinearRows& x, const std::vector<int32_t>& classOf, const QxTrainOptions& options);
    std::string features = "none";
    std::size_t featureLength = 0;
    QxFeatureScaling scaling;
    std::vector<std::string> classNames;
    std::string labelKind = "text";
    std::string kernel = "rbf";
    double C = 1.0, gamma = 0.0;
    bool probability = false;
    std::unique_ptr<Solver> solver;
};

#endif
