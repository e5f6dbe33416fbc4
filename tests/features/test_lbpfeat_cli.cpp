// End-to-end runs of the lbpfeat program on small fixtures.
#ifdef QX_LBPFEAT
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
const std::string kData = QX_TEST_DATA_DIR;

using RunResult = QxRunResult;
const auto slurp = qxSlurp;

class LbpfeatCli : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("lbpfeat_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult run(const std::vector<std::string>& args, const fs::path& cwd) const {
        return qxRunProgram(QX_LBPFEAT, args, cwd, dir);
    }
    fs::path fixture(const std::string& name) const {
        fs::copy_file(kData + "/" + name, dir / name, fs::copy_options::overwrite_existing);
        return dir / name;
    }

    fs::path dir;
};

// "count," for each of the 256 bins, from a sparse map.
std::string histogramText(const std::map<int, int>& bins) {
    std::string text;
    for (int k = 0; k < 256; ++k) {
        const auto it = bins.find(k);
        text += std::to_string(it == bins.end() ? 0 : it->second) + ",";
    }
    return text;
}

// quadrants_16.jpg: a 16 x 16 grey page of four flat 8 x 8 blocks, 50 | 100
// over 150 | 200, stored at quality 100 so it decodes exactly. At N = 16 the
// resize is the identity, and the 14 x 14 interior codes, counted by a
// separate plain script from the bit table, are:
const std::map<int, int> kQuadrants16 = {{56, 1}, {62, 12}, {126, 1}, {248, 13}, {255, 169}};
}  // namespace

TEST_F(LbpfeatCli, SingleImageWritesExactHistogram) {
    const fs::path image = fixture("quadrants_16.jpg");
    const RunResult r = run({image.string(), "16"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(image.string() + "_output_line.txt"), histogramText(kQuadrants16));
}

TEST_F(LbpfeatCli, ColourImageGoesThroughGreyAndResize) {
    // A flat colour page stays flat whatever the grey mean and the scale.
    const fs::path image = fixture("flat_colour_24.jpg");
    const RunResult r = run({image.string(), "10"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(image.string() + "_output_line.txt"), histogramText({{255, 64}}));
}

TEST_F(LbpfeatCli, BatchProcessesTheNumberedImagesAndStopsAtTheFirstFailure) {
    const fs::path data = dir / "data_singapore_256";
    const fs::path cwd = dir / "a" / "b";
    fs::create_directories(data);
    fs::create_directories(cwd);
    for (int i = 1; i <= 200; ++i) {
        fs::copy_file(kData + "/quadrants_16.jpg", data / ("image_" + std::to_string(i) + ".jpg"));
    }
    RunResult r = run({"16"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i : {1, 7, 200}) {
        EXPECT_EQ(slurp(data / ("image_" + std::to_string(i) + ".jpg_output_line.txt")),
                  histogramText(kQuadrants16));
    }
    // Four arguments are also batch mode; a missing image_5 ends the run there.
    fs::remove(data / "image_5.jpg");
    for (int i = 1; i <= 200; ++i) fs::remove(data / ("image_" + std::to_string(i) + ".jpg_output_line.txt"));
    r = run({"16", "x", "y", "z"}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("image_5.jpg"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(data / "image_4.jpg_output_line.txt"));
    EXPECT_FALSE(fs::exists(data / "image_5.jpg_output_line.txt"));
    EXPECT_FALSE(fs::exists(data / "image_6.jpg_output_line.txt"));
}

TEST_F(LbpfeatCli, WrongArgumentCountsPrintUsage) {
    const std::string usage =
        "QxFolio [filename]\n"
        "   If [filename] is not provided, three images in the data folder will be processed.\n";
    const fs::path image = fixture("quadrants_16.jpg");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {image.string(), "16", "x"}, {"1", "2", "3", "4", "5"}}) {
        const RunResult r = run(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, usage);
    }
    EXPECT_FALSE(fs::exists(image.string() + "_output_line.txt"));
}

TEST_F(LbpfeatCli, BadInputsFailNamingTheFileAndWriteNothing) {
    std::ofstream(dir / "empty.jpg").close();
    std::ofstream(dir / "notes.jpg") << "this is a text file, not an image\n";
    fs::create_directories(dir / "folder.jpg");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "missing.jpg").string(), "16"},
        {(dir / "empty.jpg").string(), "16"},
        {(dir / "notes.jpg").string(), "16"},
        {(dir / "folder.jpg").string(), "16"},
        {fixture("cut_in_header.jpg").string(), "16"},
        {fixture("quadrants_16.jpg").string(), "abc"},  // N = 0
        {fixture("quadrants_16.jpg").string(), "-3"},
    };
    for (const auto& c : cases) {
        const RunResult r = run({c.first, c.second}, dir);
        EXPECT_EQ(r.status, 1) << c.first;
        EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(c.first + "_output_line.txt")) << c.first;
    }
}

TEST_F(LbpfeatCli, DamagedScanDataWarnsButProduces) {
    const fs::path image = fixture("cut_in_scan.jpg");
    const RunResult r = run({image.string(), "32"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_NE(r.err.find(image.string()), std::string::npos);
    const std::string text = slurp(image.string() + "_output_line.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 256);
}
#endif
