// qxfolio lbp with the circular LBP options: the same numbers as the library,
// the settings line first in the matrix, and refusals with exit status 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "features/qxlbpbatch.h"
#include "features/qxlbpsettings.h"
#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
// Fixtures are found under QX_PROJECT_ROOT, independent of the working directory.
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

// getline drops the final newline, so text ending in "\n" gives no empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splitting is on plain commas with no quoting. A trailing comma yields no empty last field, which
// the count of 6 below relies on.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

// Each test starts with the same three fixture images in scans/ under a directory named after the
// test.
class LbpOptionsCli : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("lbpopt_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "scans");
        for (const char* name : {"quadrants_16.jpg", "noise_64.jpg", "flat_colour_24.jpg"}) {
            fs::copy_file(kFixtures + "/" + name, dir / "scans" / name);
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    QxRunResult run(const std::vector<std::string>& args) const { return qxRunProgram(QX_QXFOLIO, args, dir, dir); }

    fs::path dir;
};
}  // namespace

// The settings line written to the matrix is parsed back and fed to the library. The command-line
// path must then produce exactly the features the library computes for those settings.
TEST_F(LbpOptionsCli, MatrixNamesItsSettingsAndHoldsTheLibraryFeatures) {
    struct Case {
        std::vector<std::string> options;
        std::string settings;
    };
    // The default stays "method=basic" with no circular fields. Giving points and radius switches
    // to uniform and is written as one scale, 16:2.
    const std::vector<Case> cases = {
        {{}, "size=32 method=basic"},
        {{"--points", "16", "--radius", "2"}, "size=32 method=uniform scales=16:2 grid=1x1 normalize=none"},
        {{"--scales", "8:1,16:2,24:3", "--grid", "2x2", "--normalize", "l1"},
         "size=32 method=uniform scales=8:1,16:2,24:3 grid=2x2 normalize=l1"},
        {{"--method", "var", "--var-bins", "6", "--var-range", "0:3000"},
         "size=32 method=var scales=8:1 grid=1x1 normalize=none var-bins=6 var-range=0:3000"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"lbp", "--size", "32", "-j", "2", "--matrix", "m.csv", "scans"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const QxRunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> rows = lines(qxSlurp(dir / "m.csv"));
        // One settings line plus the three images.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], "# lbp " + c.settings);
        const QxLBPSettings settings = QxLBPSettings::qxParseLine(rows[0]);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const std::vector<std::string> f = fields(rows[i]);
            const std::vector<double> expected = QxLBPBatch::qxImageFeatures((dir / f[0]).string(), settings);
            ASSERT_EQ(f.size(), expected.size() + 1) << rows[i];
            for (std::size_t k = 0; k < expected.size(); ++k) {
                // Exact equality means the printed numbers must read back through strtod to the
                // very same doubles.
                ASSERT_EQ(std::strtod(f[k + 1].c_str(), nullptr), expected[k]) << c.settings << " " << f[0] << " " << k;
            }
        }
    }
}

TEST_F(LbpOptionsCli, FilesBesideTheImagesCarryTheCircularValues) {
    // --size 20 gives 20 x 20 = 400 centre pixels, and 4 points give 4 + 2 = 6 counts.
    ASSERT_EQ(run({"lbp", "--size", "20", "--points", "4", "--out", "o", "scans/noise_64.jpg"}).status, 0);
    const std::string text = qxSlurp(dir / "o/noise_64.jpg_output_line.txt");
    EXPECT_EQ(fields(text).size(), 6u);  // P + 2 counts, "%d," each
    long total = 0;
    for (const std::string& f : fields(text)) total += std::stol(f);
    EXPECT_EQ(total, 400);  // every pixel is a centre
}

TEST_F(LbpOptionsCli, MatrixWithItsSettingsLineFeedsSvmInputs) {
    // Two scales of 8 and 4 points give (8 + 2) + (4 + 2) = 16 columns.
    ASSERT_EQ(run({"lbp", "--size", "16", "--scales", "8:1,4:2", "--matrix", "m.csv", "scans"}).status, 0);
    std::ofstream(dir / "labels.csv") << "flat_colour_24.jpg,a\nnoise_64.jpg,b\nquadrants_16.jpg,a\n";
    const QxRunResult r = run({"svm-inputs", "--labels", "labels.csv", "--train-fraction", "0.5", "m.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first line of data.txt holds rows and columns: 3 images and 16 features. This shows
    // svm-inputs skips the "#" settings line rather than reading it as data.
    EXPECT_EQ(lines(qxSlurp(dir / "data.txt"))[0], "3\t16");
}

TEST_F(LbpOptionsCli, BadOptionsExitTwoWithAMessageAndWriteNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--points", "0"},     {"--points", "33"},          {"--radius", "0"},       {"--radius", "x"},
        {"--method", "sobel"}, {"--grid", "0x2"},           {"--grid", "33x1"},      {"--method", "var"},
        {"--scales", "8:1;"},  {"--scales", "8:1", "--points", "8"}, {"--normalize", "l2"},
        {"--method", "default", "--points", "25"},
    };
    // Every case must fail before anything is written: status 2, a message on stderr, nothing on
    // stdout and no matrix file.
    for (const auto& options : cases) {
        std::vector<std::string> args = {"lbp", "--size", "32", "--matrix", "bad.csv", "scans"};
        args.insert(args.end(), options.begin(), options.end());
        const QxRunResult r = run(args);
        EXPECT_EQ(r.status, 2) << options[0] << " " << options[1];
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(fs::exists(dir / "bad.csv")) << options[0] << " " << options[1];
    }
}
