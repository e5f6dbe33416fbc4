#ifndef QX_CLASSIFIER_QXCROSSVAL_H
#define QX_CLASSIFIER_QXCROSSVAL_H

// Stratified K-fold cross-validation and the (C, gamma) grid search over it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classifier/qxclassmodel.h"

/// Seeded choices that come out the same with any compiler and C library:
/// a Mersenne twister (its output sequence is fixed by the C++ standard)
/// and rejection sampling instead of the library's distributions.
class QxShuffle {
public:
    explicit QxShuffle(uint32_t seed);
    ~QxShuffle();
    QxShuffle(const QxShuffle&) = delete;
    QxShuffle& operator=(const QxShuffle&) = delete;
    /// A uniform integer in 0..bound-1 (bound >= 1).
    uint32_t qxBelow(uint32_t bound);
    /// Fisher-Yates from the last position down.
    void qxShuffle(std::vector<std::size_t>& values);

private:
    struct Engine;
    std::unique_ptr<Engine> engine;
};

/// The fold (0..folds-1) of every row: each class's rows are shuffled with
/// the seed and dealt round the folds, continuing where the previous class
/// stopped, so fold sizes differ by at most one and every class is spread
/// evenly. Throws QxException code 7 when folds < 2, or when a class has
/// fewer rows than folds (the message names the class and says so).
std::vector<int32_t> qxStratifiedFolds(const std::vector<int32_t>& classOf, const std::vector<std::string>& names,
                                       int32_t folds, uint32_t seed);

/// One (C, gamma) pair of a grid and how it did.
struct QxGridPoint {
    double C = 0, gamma = 0;
    std::vector<double> foldAccuracy;  // share of each fold's rows predicted right
    double mean = 0, spread = 0;       // mean and standard deviation over the folds
};

struct QxGridResult {
    std::vector<QxGridPoint> points;  // C outer, gamma inner, in the order given
    std::size_t best = 0;             // highest mean; the first such in grid order
    /// predictions[p][r]: the class predicted for row r by the model of pair p
    /// trained without r's fold (kept only when asked).
    std::vector<std::vector<int32_t>> predictions;
};

/// Trains and tests every (fold, C, gamma) on `jobs` threads; each training
/// is independent of the others and of the thread count, so the result is
/// the same for any `jobs`. `base` gives the other training options
/// (scaling, kernel); scaling is fitted on each fold's training rows alone.
/// Throws what qxTrain throws, code 7 for an empty C or gamma list.
QxGridResult qxGridSearch(const QxFeatureRows& x, const std::vector<int32_t>& classOf,
                          const std::vector<std::string>& names, const std::vector<int32_t>& foldOf,
                          const std::vector<double>& Cs, const std::vector<double>& gammas,
                          const QxTrainOptions& base, int32_t jobs, bool keepPredictions = false);

/// Parses "a,b,c" where each item is a number or 2^k; throws code 7 naming
/// `what` for anything else or a value that is not positive.
std::vector<double> qxParseGridList(const std::string& text, const std::string& what);
/// 2^-5, 2^-3, ..., 2^15 and 2^-15, 2^-13, ..., 2^3.
std::vector<double> qxDefaultCs();
std::vector<double> qxDefaultGammas();

#endif
