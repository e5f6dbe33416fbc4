#include "tests/classifier/scratchdir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct SvmevalRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs svmeval with dir as its working directory.
SvmevalRun runSvmeval(const ScratchDir& dir) {
    const std::string command =
        "cd '" + dir.path().string() + "' && '" SVMEVAL_EXE "' >stdout.log 2>stderr.log";
    const int raw = std::system(command.c_str());
    SvmevalRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = dir.read("stdout.log");
    run.err = dir.read("stderr.log");
    return run;
}

// Four rows of two features: rows 0 and 1 near the origin (class 1), rows 2
// and 3 near (5, 5) (class 2). Values are spread over lines and separated by
// tabs, runs of spaces and blank lines; the reader must not care.
const char* const kData = "4\t2\n0 0\n\n0\t\t0.1   5\n5\r\n5 5.1";
const char* const kLabels = "1\n1  2\n2";
// Count 2, then rows 3 and 0, unsorted: rows 1 and 2 are classified.
const char* const kTraining = "2\n3\n0\n";

TEST(Svmeval, TrainsOnListedRowsAndWritesModelAndTable) {
    const ScratchDir dir;
    dir.write("data.txt", kData);
    dir.write("class.txt", kLabels);
    dir.write("training.txt", kTraining);
    // Outputs of an earlier run are replaced, not appended to.
    dir.write("model.txt", std::string(5000, 'x'));
    dir.write("tmp.txt", std::string(5000, 'x'));

    const SvmevalRun run = runSvmeval(dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("optimization finished"), std::string::npos) << run.out;

    EXPECT_EQ(dir.read("tmp.txt"), "1.0000\t0.0000\n0.0000\t1.0000\n");
    const std::string model = dir.read("model.txt");
    EXPECT_EQ(model.rfind("svm_type c_svc\nkernel_type rbf\ngamma 0.5\n", 0), 0u) << model;
    EXPECT_EQ(model.find('x'), std::string::npos);
}

struct BadInput {
    const char* name;
    const char* data;  // nullptr: the file is missing
    const char* labels;
    const char* training;
    const char* file;   // the file the message must name
    const char* value;  // and the offending value it must quote
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

using SvmevalBadInput = ::testing::TestWithParam<BadInput>;

// Every bad input stops before training: a message naming the file and the
// value on standard error, a failing exit status, and no output files.
TEST_P(SvmevalBadInput, StopsBeforeTrainingAndWritesNothing) {
    const BadInput& c = GetParam();
    const ScratchDir dir;
    if (c.data != nullptr) dir.write("data.txt", c.data);
    if (c.labels != nullptr)
        dir.write("class.txt", c.labels);
    else
        std::filesystem::create_directory(dir.path() / "class.txt");  // opens, cannot be read
    dir.write("training.txt", c.training);

    const SvmevalRun run = runSvmeval(dir);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.value), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(dir.has("model.txt"));
    EXPECT_FALSE(dir.has("tmp.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Driver, SvmevalBadInput,
    ::testing::Values(
        BadInput{"MissingData", nullptr, kLabels, kTraining, "data.txt", "No such file"},
        BadInput{"UnreadableClass", kData, nullptr, kTraining, "class.txt", "Is a directory"},
        BadInput{"DataShort", "4 2\n0 0 0 0.1 5 5 5", kLabels, kTraining, "data.txt",
                 "value 8 of 8"},
        BadInput{"LabelsShort", kData, "1 1 2", kTraining, "class.txt", "label 4 of 4"},
        BadInput{"IndicesShort", kData, kLabels, "3\n3 0", "training.txt", "index 3 of 3"},
        BadInput{"DataNotANumber", "4 2\n0 0 0 0.1 5 5x 5 5.1", kLabels, kTraining, "data.txt",
                 "'5x'"},
        BadInput{"RowCountNegative", "-4 2\n0 0 0 0.1 5 5 5 5.1", kLabels, kTraining, "data.txt",
                 "-4"},
        BadInput{"LabelNotAnInteger", kData, "1 1 2.0 2", kTraining, "class.txt", "'2.0'"},
        BadInput{"NoTrainingRows", kData, kLabels, "0\n", "training.txt", "count 0"},
        BadInput{"IndexPastLastRow", kData, kLabels, "2\n0 4", "training.txt", "index 4"},
        BadInput{"IndexNegative", kData, kLabels, "2\n-1 3", "training.txt", "index -1"},
        BadInput{"IndexTwice", kData, kLabels, "3\n0 3 0", "training.txt",
                 "index 0 is listed twice"},
        // Training rows 0 and 3 carry labels 1 and 3: K = 2, so 3 is outside.
        BadInput{"TrainingLabelAboveK", kData, "1 1 3 3", kTraining, "class.txt", "label 3"},
        // A test row's label must be a class the model can know too.
        BadInput{"TestLabelAboveK", kData, "1 3 2 2", kTraining, "class.txt", "label 3 of row 1"},
        BadInput{"LabelZero", kData, "0 1 2 2", kTraining, "class.txt", "label 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
