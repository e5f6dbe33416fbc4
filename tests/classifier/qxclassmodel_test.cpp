// The trained-model library: file round trips, damaged files, folds and the
// cross-validated grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "classifier/qxclassmodel.h"
#include "classifier/qxcrossval.h"
#include "image/qxexception.h"
#include "tests/classifier/scratchdir.h"

#include <libsvm/svm.h>

namespace {

// Feature rows with, for each row, the index of its class in names.
struct Data {
    QxFeatureRows x;
    std::vector<int32_t> classOf;
    std::vector<std::string> names;
};

// Overlapping clouds of count-like features, `perClass` rows per class, so
// the classifier has real work (not every row is right) and scaling matters.
Data blobs(int classes, int perClass, int features, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    Data d;
    d.x.cols = static_cast<std::size_t>(features);
    for (int k = 0; k < classes; ++k) d.names.push_back("class " + std::to_string(k));
    // Rows are interleaved, so row i * classes + k belongs to class k.
    for (int i = 0; i < perClass; ++i) {
        for (int k = 0; k < classes; ++k) {
            for (int f = 0; f < features; ++f) {
                // Feature f is centred at 60 for class f % classes and at 30 for the others, then
                // scaled by f + 1. With 3 classes, feature 4 belongs to class 1 and lands near 60
                // × 5 = 300, so features differ widely in size.
                const double centre = (f % classes == k) ? 60.0 : 30.0;
                d.x.values.push_back(std::max(0.0, std::round(centre + 12.0 * noise(rng))) * (f + 1));
            }
            d.classOf.push_back(k);
        }
    }
    d.x.rows = d.classOf.size();
    return d;
}

// Only kernel, C = 4 and probability are set; every other option keeps its default.
QxTrainOptions opts(const std::string& kernel, bool probability = false) {
    QxTrainOptions o;
    o.kernel = kernel;
    o.C = 4;
    o.probability = probability;
    return o;
}

// Returns the code of a thrown QxException, or 0 when the call returns normally. Exceptions of any
// other type pass through.
int32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const QxException& e) {
        return e.qxGetCode();
    }
    return 0;
}

}  // namespace

// Each model is written to text, read back and written again, and the two texts must match byte
// for byte. The class names and the feature string must survive the trip.
TEST(QxClassModel, TextRoundTripKeepsEveryScoreBitExact) {
    const Data d = blobs(3, 30, 6);
    for (const QxTrainOptions& o : {opts("rbf"), opts("rbf", true), opts("linear")}) {
        QxClassModel m = QxClassModel::qxTrain(d.x, d.classOf, d.names, o);
        m.qxSetFeatures("lbp size=64 method=basic");
        const std::string text = m.qxToText();
        const QxClassModel back = QxClassModel::qxFromText(text, "m");
        EXPECT_EQ(back.qxToText(), text) << o.kernel;
        EXPECT_EQ(back.qxClassNames(), d.names);
        EXPECT_EQ(back.qxFeatures(), "lbp size=64 method=basic");
        std::vector<double> a, b;
        for (std::size_t r = 0; r < d.x.rows; ++r) {
            // qxScores returns the predicted class and fills the score vector, so both are
            // compared, and the vectors with exact equality.
            ASSERT_EQ(m.qxScores(d.x.qxRow(r), a), back.qxScores(d.x.qxRow(r), b));
            ASSERT_EQ(a, b) << o.kernel << " row " << r;
        }
        // Checked on the last row's scores: one score per entry of qxScoreNames.
        EXPECT_EQ(a.size(), back.qxScoreNames().size()) << o.kernel;
    }
}

// Prediction runs on dense copies of the support vectors; the labels and
// every decision value must be libsvm's own, to the bit, for the model the
// file embeds (a model made hard enough that many rows sit near a boundary).
TEST(QxClassModel, RbfScoresAreLibsvmsOwnToTheBit) {
    const Data d = blobs(4, 30, 7);
    const ScratchDir dir;
    for (const double gamma : {0.0, 3.0}) {
        QxTrainOptions o = opts("rbf");
        o.C = 50;
        o.gamma = gamma;
        const QxClassModel m = QxClassModel::qxTrain(d.x, d.classOf, d.names, o);
        const std::string text = m.qxToText();
        // The embedded libsvm model starts on the line after "libsvm-model " and ends before the
        // last "end\n"; that slice alone is saved so libsvm can load it directly.
        const std::size_t from = text.find('\n', text.find("libsvm-model ")) + 1;
        dir.write("inner.model", text.substr(from, text.rfind("end\n") - from));
        svm_model* raw = svm_load_model(dir.file("inner.model").c_str());
        ASSERT_NE(raw, nullptr);
        // svm_free_and_destroy_model takes a pointer to the pointer, hence the lambda deleter.
        const std::unique_ptr<svm_model, void (*)(svm_model*)> libsvm(raw, [](svm_model* p) { svm_free_and_destroy_model(&p); });
        // libsvm gives one decision value per pair of classes, so 4 classes give 4 × 3 / 2 = 6.
        std::vector<double> ours, theirs(6);
        for (std::size_t r = 0; r < d.x.rows; ++r) {
            std::vector<svm_node> nodes;
            for (std::size_t f = 0; f < d.x.cols; ++f) {
                const double v = m.qxScaling().qxApply(f, d.x.qxRow(r)[f]);
                // libsvm's input is sparse with features numbered from 1, so zeros after the
                // model's own scaling are left out.
                if (v != 0) nodes.push_back(svm_node{static_cast<int>(f + 1), v});
            }
            // Index -1 ends a libsvm node list.
            nodes.push_back(svm_node{-1, 0.0});
            const double label = svm_predict_values(libsvm.get(), nodes.data(), theirs.data());
            ASSERT_EQ(m.qxScores(d.x.qxRow(r), ours), static_cast<int32_t>(label)) << "row " << r;
            ASSERT_EQ(ours, theirs) << "row " << r;
        }
    }
}

TEST(QxClassModel, LearnsSeparableClassesWithAndWithoutScaling) {
    const Data d = blobs(4, 25, 8);
    for (const QxTrainOptions& base : {opts("rbf"), opts("linear")}) {
        for (const bool scale : {true, false}) {
            QxTrainOptions o = base;
            o.scale = scale;
            if (!scale && o.kernel == "rbf") o.gamma = 1e-6;  // raw counts need a narrow kernel
            const QxClassModel m = QxClassModel::qxTrain(d.x, d.classOf, d.names, o);
            std::size_t right = 0;
            for (std::size_t r = 0; r < d.x.rows; ++r) right += m.qxPredict(d.x.qxRow(r)) == d.classOf[r];
            // More than 80% of rows must be right: with 100 rows, at least 81.
            EXPECT_GT(right, d.x.rows * 8 / 10) << o.kernel << " scale " << scale;
        }
    }
}

// A million-row set is trained from floats read straight from the file; on
// count features (exact in a float) that must be the very model the double
// rows give, whatever the number of threads.
TEST(QxClassModel, LinearModelFromFloatRowsEqualsTheOneFromDoubles) {
    const Data d = blobs(3, 20, 6);
    for (const bool scale : {true, false}) {
        QxTrainOptions o = opts("linear");
        o.scale = scale;
        const std::string fromDoubles = QxClassModel::qxTrain(d.x, d.classOf, d.names, o).qxToText();
        QxLinearRows f;
        f.rows = d.x.rows;
        f.cols = d.x.cols;
        // The double rows are narrowed to floats, which keeps these whole-number features exact.
        f.values.assign(d.x.values.begin(), d.x.values.end());
        // Only the float path gets three jobs, so equal texts also show the job count does not
        // change the model.
        o.jobs = 3;
        EXPECT_EQ(QxClassModel::qxTrainLinear(f, d.classOf, d.names, o).qxToText(), fromDoubles) << scale;
    }
    QxLinearRows bad;
    // A NaN feature is refused with code 7.
    bad.rows = 2, bad.cols = 1, bad.values = {1.0f, std::nanf("")};
    EXPECT_EQ(codeOf([&] { QxClassModel::qxTrainLinear(bad, {0, 1}, {"a", "b"}, opts("linear")); }), 7);
    bad.values[1] = 2.0f;
    // With valid values but every row in class 0, training is refused as well.
    EXPECT_EQ(codeOf([&] { QxClassModel::qxTrainLinear(bad, {0, 0}, {"a", "b"}, opts("linear")); }), 7);
}

TEST(QxClassModel, DamagedFilesAreRefusedWithACode) {
    const Data d = blobs(3, 10, 4);
    const std::string rbf = QxClassModel::qxTrain(d.x, d.classOf, d.names, opts("rbf", true)).qxToText();
    const std::string lin = QxClassModel::qxTrain(d.x, d.classOf, d.names, opts("linear")).qxToText();
    // Every cut at a line end or inside a line: a clean refusal, never a crash
    // or a model that loads half of itself.
    for (const std::string* text : {&rbf, &lin}) {
        // Cuts every 7 bytes, stopping 5 bytes before the end, so each cut leaves an incomplete
        // file.
        for (std::size_t cut = 0; cut + 5 < text->size(); cut += 7) {
            // A word cut short can read as an unknown kind (code 3).
            const int32_t code = codeOf([&] { QxClassModel::qxFromText(text->substr(0, cut), "cut"); });
            EXPECT_TRUE(code == 4 || code == 3) << cut << ": code " << code;
        }
    }
    // Returns the text with the first match replaced. When there is no match it records a failure
    // and returns the text unchanged, so a stale pattern cannot pass unnoticed.
    auto replaced = [&](const std::string& text, const std::string& from, const std::string& to) {
        std::string s = text;
        const std::size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        int32_t code;
        const char* inMessage;
    } cases[] = {
        {replaced(rbf, "qxfolio-model 1", "qxfolio-model 2"), 3, "version 2"},
        {replaced(rbf, "kernel rbf", "kernel poly"), 3, "unknown kernel 'poly'"},
        {replaced(rbf, "total_sv ", "total_sv 99999999"), 4, "not a whole number"},
        {replaced(rbf, "nr_class 3", "nr_class 4"), 4, "nr_class"},
        {replaced(rbf, "label 0 1 2", "label 2 1 0"), 4, "numbered"},
        {replaced(rbf, " 1:", " 9:"), 4, "not a whole number from 1 to 4"},
        {replaced(rbf, "\ngamma ", "\ngamma inf"), 4, "not a number"},
        {replaced(rbf, "classes 3", "classes 3000000"), 4, "3000000"},
        {replaced(rbf, "feature-length 4", "feature-length 3"), 4, "'min' holds 4 values"},
        {replaced(lin, "nr_feature 4", "nr_feature 5"), 4, "nr_feature"},
        {rbf + "garbage\n", 4, "after the end"},
        {"", 4, "cut short"},
        {"P6\n3 3\n255\n", 4, "qxfolio-model"},
    };
    // Each case must throw a QxException carrying the listed code, a message containing the listed
    // phrase and the file name given to qxFromText.
    for (const Case& c : cases) {
        try {
            QxClassModel::qxFromText(c.text, "model.txt");
            ADD_FAILURE() << "loaded: " << c.inMessage;
        } catch (const QxException& e) {
            EXPECT_EQ(e.qxGetCode(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("model.txt"), std::string::npos) << e.what();
        }
    }
}

TEST(QxClassModel, UnusableTrainingInputAndWrongLengthsAreRefused) {
    Data d = blobs(2, 5, 3);
    const QxClassModel m = QxClassModel::qxTrain(d.x, d.classOf, d.names, opts("rbf"));
    // The model was trained on 3 features, so a length of 4 is refused.
    EXPECT_EQ(codeOf([&] { m.qxCheckFeatureLength(4, "new.csv"); }), 7);
    EXPECT_EQ(codeOf([&] { QxClassModel::qxLoad("/nonexistent/model.txt"); }), 2);
    // Two classes are interleaved, so even rows 0, 2 and 4 are all class 0: a training subset with
    // a single class.
    const std::vector<std::size_t> oneClass = {0, 2, 4};
    QxTrainOptions unknown = opts("poly");
    QxTrainOptions zeroC = opts("rbf");
    zeroC.C = 0;
    EXPECT_EQ(codeOf([&] { QxClassModel::qxTrain(d.x, d.classOf, d.names, unknown); }), 7);
    EXPECT_EQ(codeOf([&] { QxClassModel::qxTrain(d.x, d.classOf, d.names, zeroC); }), 7);
    EXPECT_EQ(codeOf([&] { QxClassModel::qxTrain(d.x, d.classOf, d.names, opts("rbf"), &oneClass); }), 7);
    // With 3 columns, value 4 is row 1, feature 1. Training on it and predicting row 1 must both
    // be refused.
    d.x.values[4] = std::nan("");
    EXPECT_EQ(codeOf([&] { QxClassModel::qxTrain(d.x, d.classOf, d.names, opts("rbf")); }), 7);
    EXPECT_EQ(codeOf([&] { m.qxPredict(d.x.qxRow(1)); }), 7);
}

TEST(QxCrossVal, FoldsAreStratifiedBalancedAndFixedBySeed) {
    std::vector<int32_t> classOf;
    // Classes cycle 0, 1, 2 over 23 rows: 8 rows each of classes 0 and 1, and 7 of class 2.
    for (int i = 0; i < 23; ++i) classOf.push_back(i % 3 == 0 ? 0 : (i % 3 == 1 ? 1 : 2));
    const std::vector<std::string> names = {"a", "b", "c"};
    const std::vector<int32_t> f = qxStratifiedFolds(classOf, names, 4, 1);
    EXPECT_EQ(f, qxStratifiedFolds(classOf, names, 4, 1));
    EXPECT_NE(f, qxStratifiedFolds(classOf, names, 4, 2));
    // Pinned: the folds of a seed must not move between builds or machines.
    const std::vector<int32_t> pinned = {1, 2, 1, 2, 3, 3, 1, 1, 2, 2, 0, 0, 3, 2, 2, 3, 3, 1, 0, 1, 0, 0, 0};
    EXPECT_EQ(f, pinned);
    for (int k = 0; k < 3; ++k) {
        std::vector<int> perFold(4, 0);
        // Counts class k's rows in each fold. Stratification must keep the counts within one of
        // each other.
        for (std::size_t r = 0; r < f.size(); ++r) perFold[f[r]] += classOf[r] == k;
        EXPECT_LE(*std::max_element(perFold.begin(), perFold.end()) - *std::min_element(perFold.begin(), perFold.end()), 1);
    }
    // A single fold is refused with code 7.
    EXPECT_EQ(codeOf([&] { qxStratifiedFolds(classOf, names, 1, 1); }), 7);
    try {
        // With 2 folds, a class of one row cannot appear in every fold, and the message must name
        // the class and its row count.
        qxStratifiedFolds({0, 0, 0, 1}, {"many", "lonely"}, 2, 1);
        ADD_FAILURE();
    } catch (const QxException& e) {
        EXPECT_NE(std::string(e.what()).find("'lonely' has 1 rows"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("fold count is too large"), std::string::npos) << e.what();
    }
}

// The grid's per-fold predictions are those of a model trained on the other
// folds, written to text, read back and applied to the fold; any -j gives them.
TEST(QxCrossVal, GridEqualsALoopOfTrainAndClassify) {
    const Data d = blobs(3, 12, 5);
    const std::vector<int32_t> foldOf = qxStratifiedFolds(d.classOf, d.names, 3, 5);
    const std::vector<double> Cs = {0.5, 8}, gammas = {0.1, 2};
    // Two Cs by two gammas give 4 grid points, run once with 1 job and once with 2.
    const QxGridResult one = qxGridSearch(d.x, d.classOf, d.names, foldOf, Cs, gammas, QxTrainOptions{}, 1, true);
    const QxGridResult two = qxGridSearch(d.x, d.classOf, d.names, foldOf, Cs, gammas, QxTrainOptions{}, 2, true);
    EXPECT_EQ(one.predictions, two.predictions);
    ASSERT_EQ(one.points.size(), 4u);
    for (std::size_t p = 0; p < one.points.size(); ++p) {
        EXPECT_EQ(one.points[p].foldAccuracy, two.points[p].foldAccuracy);
        for (int32_t fold = 0; fold < 3; ++fold) {
            std::vector<std::size_t> train;
            for (std::size_t r = 0; r < d.x.rows; ++r) {
                if (foldOf[r] != fold) train.push_back(r);
            }
            QxTrainOptions o;
            o.C = one.points[p].C;
            o.gamma = one.points[p].gamma;
            // Each fold's model goes through text and back before predicting, as the grid's own
            // per-fold models are meant to.
            const QxClassModel m = QxClassModel::qxFromText(
                QxClassModel::qxTrain(d.x, d.classOf, d.names, o, &train).qxToText(), "fold");
            std::size_t right = 0, tested = 0;
            for (std::size_t r = 0; r < d.x.rows; ++r) {
                if (foldOf[r] != fold) continue;
                const int32_t k = m.qxPredict(d.x.qxRow(r));
                EXPECT_EQ(k, one.predictions[p][r]) << "pair " << p << " row " << r;
                right += k == d.classOf[r], ++tested;
            }
            // A fold's accuracy is its correctly predicted rows divided by the rows it holds.
            EXPECT_DOUBLE_EQ(one.points[p].foldAccuracy[fold], static_cast<double>(right) / tested);
        }
    }
    // The best index only has to reach the highest mean, so a tie may pick any of the tied points.
    double bestMean = 0;
    for (const QxGridPoint& p : one.points) bestMean = std::max(bestMean, p.mean);
    EXPECT_EQ(one.points[one.best].mean, bestMean);
}

TEST(QxCrossVal, GridListsTakeNumbersAndPowersOfTwo) {
    // 2^-5 reads as 1/32 and 2^3 as 8, and plain numbers are taken as they stand.
    EXPECT_EQ(qxParseGridList("2^-5,0.5,2^3", "--C"), (std::vector<double>{1.0 / 32, 0.5, 8}));
    EXPECT_EQ(qxDefaultCs().size(), 11u);
    EXPECT_EQ(qxDefaultGammas().front(), std::ldexp(1.0, -15));
    // Empty lists, empty items, missing or non-numeric exponents, zero, negatives and nan are all
    // refused with code 7.
    for (const char* bad : {"", "1,", "x", "2^", "-1", "0", "2^y", "1,,2", "nan"}) {
        EXPECT_EQ(codeOf([&] { qxParseGridList(bad, "--C"); }), 7) << bad;
    }
}
