#ifndef QX_CLASSIFIER_QXLINEARSVM_H
#define QX_CLASSIFIER_QXLINEARSVM_H

// The linear SVM's solver: L2-regularised, L2-loss, trained in the dual by
// coordinate descent with shrinking, one class against the rest. It works on
// dense rows of floats, a quarter of what sparse solver nodes (an index and a
// double per value) take: a million rows of 256 features fit in 1 GB.

#include <cstddef>
#include <cstdint>
#include <vector>

/// Dense rows of floats, row-major, every row `cols` long.
struct QxLinearRows {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> values;  // rows x cols

    const float* qxRow(std::size_t r) const { return values.data() + r * cols; }
    float* qxRow(std::size_t r) { return values.data() + r * cols; }
};

struct QxLinearSvmOptions {
    double C = 1.0;
    double eps = 0.1;       // stop when the projected gradients span at most this
    double bias = 1.0;      // value of the extra feature every row gets (its weight is the intercept)
    int32_t jobs = 1;       // classes trained at once; the weights do not depend on it
    int32_t maxIterations = 1000;
};

/// Trains one weight vector per class (one in all for two classes, positive
/// for class 0), each separating its class from the others. classOf[r] is the
/// class (0..classes-1) of row r. Returns the weights feature by feature:
/// (cols + 1) x W values, W = 1 for two classes, else `classes`; entry
/// f * W + k is feature f's weight for class k, the last row the bias
/// feature's. The row visiting order is drawn from a fixed seed, so the same
/// rows give the same weights on any machine and for any `jobs`.
std::vector<double> qxTrainLinearSvm(const QxLinearRows& x, const std::vector<int32_t>& classOf, int32_t classes,
                                     const QxLinearSvmOptions& options);

#endif
