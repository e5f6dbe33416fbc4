#include "classifier/qxsvmwrapper.h"
#include "tests/classifier/scratchdir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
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

// Runs svmeval with dir as its working directory; a non-zero limitKb caps
// its address space (ulimit -v).
SvmevalRun runSvmeval(const ScratchDir& dir, long limitKb = 0, const std::string& args = "") {
    const std::string limit = limitKb > 0 ? "ulimit -v " + std::to_string(limitKb) + " && " : "";
    const std::string command =
        limit + "cd '" + dir.path().string() + "' && '" SVMEVAL_EXE "' " + args + " >stdout.log 2>stderr.log";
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

// Any argument is answered with the usage; no input is read and no output
// written, even with every input file ready.
TEST(Svmeval, ArgumentsPrintUsageAndTouchNoFile) {
    const ScratchDir dir;
    dir.write("data.txt", kData);
    dir.write("class.txt", kLabels);
    dir.write("training.txt", kTraining);
    dir.write("model.txt", "old model");
    dir.write("tmp.txt", "old table");
    struct Case {
        const char* args;
        int status;
        bool usageOnStdout;
    };
    for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"data.txt", 2, false},
                          Case{"--help extra", 2, false}}) {
        const SvmevalRun run = runSvmeval(dir, 0, c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        const std::string& usage = c.usageOnStdout ? run.out : run.err;
        EXPECT_EQ(usage.rfind("usage: svmeval", 0), 0u) << c.args << ": " << run.out << run.err;
        EXPECT_EQ(dir.read("model.txt"), "old model") << c.args;
        EXPECT_EQ(dir.read("tmp.txt"), "old table") << c.args;
    }
}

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
    // Standard output carries results only; libsvm's progress is a diagnostic.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("optimization finished"), std::string::npos) << run.err;

    EXPECT_EQ(dir.read("tmp.txt"), "1.0000\t0.0000\n0.0000\t1.0000\n");
    const std::string model = dir.read("model.txt");
    EXPECT_EQ(model.rfind("svm_type c_svc\nkernel_type rbf\ngamma 0.5\n", 0), 0u) << model;
    EXPECT_EQ(model.find('x'), std::string::npos);
}
// 4,000,000 rows of one feature announced, then 8 MB of blanks: the bytes could
// hold that many values, so only reading finds them missing. Storage must grow
// with the values actually read, not with the announcement, so the run fits in
// 64 MB of address space (the limit is left off under AddressSanitizer, whose
// shadow memory alone needs far more).
TEST(Svmeval, AnnouncedRowsThatAreNotThereCostNoMemory) {
    const ScratchDir dir;
    dir.write("data.txt", "4000000 1" + std::string(8000000, ' '));
    dir.write("class.txt", kLabels);
    dir.write("training.txt", kTraining);
#if defined(__SANITIZE_ADDRESS__)
    const long limitKb = 0;
#else
    const long limitKb = 64 * 1024;
#endif
    const SvmevalRun run = runSvmeval(dir, limitKb);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("data.txt: ends before value 1 of 4000000"), std::string::npos)
        << run.err;
}

// Fixtures built at start-up for the table below.
std::string blanksAfter(const std::string& header, std::size_t blanks) {
    return header + std::string(blanks, ' ');
}

// One row per class, every row trains: one class more than svmeval accepts.
struct ManyClasses {
    std::string data, labels, training;
    ManyClasses() {
        const int32_t classes = QxSVMWrapper::kMaxClasses + 1;
        data = std::to_string(classes) + " 1\n";
        labels = "";
        training = std::to_string(classes) + "\n";
        for (int32_t i = 0; i < classes; ++i) {
            data += std::to_string(i) + "\n";
            labels += std::to_string(i + 1) + "\n";
            training += std::to_string(i) + "\n";
        }
    }
};
const ManyClasses kManyClasses;
// 1000 values announced, 1001 bytes after the header: room for 500 at most.
const std::string kBlankData = blanksAfter("1000 1\n", 1000);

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
        // Room for three indices (trailing blanks), but only two are there.
        BadInput{"IndicesShort", kData, kLabels, "3\n3 0   ", "training.txt", "index 3 of 3"},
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
        BadInput{"LabelZero", kData, "0 1 2 2", kTraining, "class.txt", "label 0"},
        // Values past the announced counts would shift every later row.
        BadInput{"DataLonger", "4 2\n0 0 0 0.1 5 5 5 5.1 7 7 7 7", kLabels, kTraining, "data.txt",
                 "value '7' after"},
        BadInput{"LabelsLonger", kData, "1 1 2 2 9", kTraining, "class.txt", "value '9' after"},
        BadInput{"IndicesLonger", kData, kLabels, "2\n3 0 1", "training.txt", "value '1' after"},
        // Numbers that would train a model of nan.
        BadInput{"DataNaN", "4 2\n0 0 0 nan 5 5 5 5.1", kLabels, kTraining, "data.txt",
                 "(row 1, column 1) is not a finite number: 'nan'"},
        BadInput{"DataInfinite", "4 2\n0 0 0 0.1 -inf 5 5 5.1", kLabels, kTraining, "data.txt",
                 "(row 2, column 0) is not a finite number: '-inf'"},
        BadInput{"DataOutOfRange", "4 2\n0 0 0 0.1 5 5 5 1e999", kLabels, kTraining, "data.txt",
                 "(row 3, column 1) is out of range: '1e999'"},
        BadInput{"DataTooSmall", "4 2\n0 0 0 0.1 5 5 5 1e-999", kLabels, kTraining, "data.txt",
                 "(row 3, column 1) is out of range: '1e-999'"},
        BadInput{"CountBeyondBytes", kBlankData.c_str(), kLabels, kTraining, "data.txt",
                 "1000 values, but the 1001 bytes that follow can hold at most 500"},
        BadInput{"TooManyClasses", kManyClasses.data.c_str(), kManyClasses.labels.c_str(),
                 kManyClasses.training.c_str(), "class.txt", "more than the 1000 classes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
