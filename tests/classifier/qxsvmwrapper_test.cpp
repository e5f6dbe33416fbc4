#include "classifier/qxsvmwrapper.h"
#include "tests/classifier/scratchdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

using Matrix = QxSVMWrapper::Matrix;
using Labels = std::vector<int32_t>;

// One-feature rows: classes sit at x = 0 and x = 10, far apart for any gamma.
Matrix column(const std::vector<double>& xs) {
    Matrix matrix;
    for (const double x : xs)
        matrix.push_back({x});
    return matrix;
}

struct GammaCase {
    const char* name;
    Labels labels;
    Labels training;
    double gamma;
};

void PrintTo(const GammaCase& c, std::ostream* os) { *os << c.name; }

using QxSVMWrapperGamma = ::testing::TestWithParam<GammaCase>;

// gamma follows the largest label among the training rows, not the number
// of features (1 here) and not labels of rows left out of training.
TEST_P(QxSVMWrapperGamma, ComesFromLargestTrainingLabel) {
    const GammaCase& c = GetParam();
    const ScratchDir dir;
    QxSVMWrapper wrapper(dir.file("model.txt"));
    ASSERT_EQ(wrapper.qxTrain(column({0, 10, 0, 10}), c.labels, c.training), 0);
    EXPECT_DOUBLE_EQ(wrapper.qxParameters().gamma, c.gamma);
    EXPECT_TRUE(dir.has("model.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Labels, QxSVMWrapperGamma,
    ::testing::Values(GammaCase{"OneAndTwo", {1, 2, 1, 2}, {0, 1}, 0.5},
                      GammaCase{"OneAndThree", {1, 3, 1, 3}, {0, 1}, 1.0 / 3.0},
                      GammaCase{"LargerTestLabelIgnored", {1, 2, 1, 5}, {0, 1, 2}, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows 0, 2, 4 train; rows 1, 3, 5 are classified. Row 5 sits with class 1
// but is labelled 2, so the table shows which rows were tested. libsvm keeps
// classes and support vectors in the order the rows come, so listing a class-2
// row first and two distinct class-1 rows shows in the model file unless the
// indices are sorted.
TEST(QxSVMWrapper, UnsortedIndicesTrainTheSameModelAndTestTheOtherRows) {
    const Matrix matrix = column({0, 0, 10, 10, 1, 0});
    const Labels labels = {1, 1, 2, 2, 1, 2};
    const ScratchDir dir;

    QxSVMWrapper sorted(dir.file("sorted.txt"));
    ASSERT_EQ(sorted.qxTrain(matrix, labels, {0, 2, 4}), 0);
    QxSVMWrapper unsorted(dir.file("unsorted.txt"));
    ASSERT_EQ(unsorted.qxTrain(matrix, labels, {2, 4, 0}), 0);

    EXPECT_EQ(dir.read("sorted.txt"), dir.read("unsorted.txt"));
    // Features are stored from index 0 and zeros are kept.
    EXPECT_NE(dir.read("sorted.txt").find("0:0 \n"), std::string::npos);

    const Matrix expected = {{1.0, 0.0}, {0.5, 0.5}};
    EXPECT_EQ(sorted.qxEvaluate(matrix, labels, {0, 2, 4}), expected);
    EXPECT_EQ(unsorted.qxEvaluate(matrix, labels, {2, 4, 0}), expected);
}

// Four training rows, then ten test rows of class 1: eight sit at class 1's
// place, two at class 2's. Class 2 has no test rows.
class QxSVMWrapperTable : public ::testing::Test {
protected:
    QxSVMWrapperTable()
        : matrix(column({0, 0, 10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10})),
          labels({1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
          wrapper(dir.file("model.txt")) {}

    void SetUp() override { ASSERT_EQ(wrapper.qxTrain(matrix, labels, training), 0); }

    static void expectFirstTable(const Matrix& table) {
        EXPECT_DOUBLE_EQ(table[0][0], 0.8);
        EXPECT_DOUBLE_EQ(table[0][1], 0.2);
        EXPECT_TRUE(std::isnan(table[1][0]) && std::isnan(table[1][1]));
    }

    ScratchDir dir;
    Matrix matrix;
    Labels labels;
    Labels training = {0, 1, 2, 3};
    QxSVMWrapper wrapper;
};

TEST_F(QxSVMWrapperTable, RowsAreFractionsAndAClassWithoutTestRowsIsNaN) {
    const Matrix table = wrapper.qxEvaluate(matrix, labels, training);
    ASSERT_EQ(table.size(), 2u);
    expectFirstTable(table);

    ASSERT_TRUE(wrapper.qxWriteMatrix(dir.file("tmp.txt")));
    const std::string text = dir.read("tmp.txt");
    EXPECT_EQ(text.substr(0, 14), "0.8000\t0.2000\n");
    // NaN prints as the C library spells it ("nan" or "-nan").
    EXPECT_NE(text.find("nan\t"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// A second evaluation appends its own K rows; the first table keeps its
// fractions rather than being divided again.
TEST_F(QxSVMWrapperTable, SecondEvaluationAppendsAndKeepsTheFirstTable) {
    wrapper.qxEvaluate(matrix, labels, training);
    const Matrix table = wrapper.qxEvaluate(matrix, labels, training);
    ASSERT_EQ(table.size(), 4u);
    expectFirstTable(table);
    expectFirstTable({table[2], table[3]});

    ASSERT_TRUE(wrapper.qxWriteMatrix(dir.file("tmp.txt")));
    const std::string text = dir.read("tmp.txt");
    EXPECT_EQ(text.rfind("0.8000\t0.2000\n", 0), 0u);
    EXPECT_NE(text.find("\n0.8000\t0.2000\n"), std::string::npos);
}

TEST_F(QxSVMWrapperTable, TestRowLabelOutsideTheModelsClassesThrows) {
    labels.back() = 3;
    EXPECT_THROW(wrapper.qxEvaluate(matrix, labels, training), std::out_of_range);
}

struct BadInputCase {
    const char* name;
    Matrix matrix;
    Labels training;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

using QxSVMWrapperBadInput = ::testing::TestWithParam<BadInputCase>;

// Such input would leave problem rows unfilled (or read past a row); training
// must refuse it rather than hand libsvm null rows.
TEST_P(QxSVMWrapperBadInput, TrainRefusesAndWritesNoModel) {
    const BadInputCase& c = GetParam();
    const ScratchDir dir;
    QxSVMWrapper wrapper(dir.file("model.txt"));
    EXPECT_EQ(wrapper.qxTrain(c.matrix, {1, 2, 1}, c.training), -1);
    EXPECT_FALSE(dir.has("model.txt"));
    EXPECT_THROW(wrapper.qxEvaluate(c.matrix, {1, 2, 1}, c.training), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(
    Wrapper, QxSVMWrapperBadInput,
    ::testing::Values(BadInputCase{"NoIndices", column({0, 10, 0}), {}},
                      BadInputCase{"IndexPastLastRow", column({0, 10, 0}), {0, 3}},
                      BadInputCase{"NegativeIndex", column({0, 10, 0}), {-1, 1}},
                      BadInputCase{"RepeatedIndex", column({0, 10, 0}), {0, 1, 0}},
                      BadInputCase{"RaggedRows", {{0}, {10, 1}, {0}}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// libsvm trains one model per pair of classes; far more classes than it can
// afford (and, further on, its pair count overflows) are refused before
// training.
TEST(QxSVMWrapper, MoreClassesThanTheCapAreRefused) {
    Matrix matrix;
    Labels labels;
    Labels training;
    for (int32_t i = 0; i <= QxSVMWrapper::kMaxClasses; ++i) {
        matrix.push_back({static_cast<double>(i)});
        labels.push_back(i + 1);
        training.push_back(i);
    }
    EXPECT_NE(QxSVMWrapper::qxCheckLabels(labels, training).find("more than the 1000 classes"),
              std::string::npos);
    const ScratchDir dir;
    QxSVMWrapper wrapper(dir.file("model.txt"));
    EXPECT_EQ(wrapper.qxTrain(matrix, labels, training), -1);
    EXPECT_FALSE(dir.has("model.txt"));
}

TEST(QxSVMWrapper, UnwritableFilesAreReportedNotIgnored) {
    const ScratchDir dir;
    QxSVMWrapper wrapper(dir.file("missing/model.txt"));
    EXPECT_EQ(wrapper.qxTrain(column({0, 10}), {1, 2}, {0, 1}), -2);
    EXPECT_FALSE(wrapper.qxWriteMatrix(dir.file("missing/tmp.txt")));
}

}  // namespace
