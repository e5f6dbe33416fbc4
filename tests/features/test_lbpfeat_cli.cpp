// End-to-end runs of the lbpfeat program on small fixtures.
#ifdef QX_LBPFEAT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

    // `env` is prefixed to the command ("QX_MAX_PIXELS=255").
    RunResult run(const std::vector<std::string>& args, const fs::path& cwd, const std::string& env = "") const {
        return qxRunProgram(QX_LBPFEAT, args, cwd, dir, env);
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

// PPM and PBM pages are read too; a broken one stops the run with a
// message naming it, and leaves no histogram.
TEST_F(LbpfeatCli, ReadsPnmAndNamesABrokenFile) {
    const fs::path ppm = dir / "white.ppm";
    std::ofstream(ppm, std::ios::binary) << "P6\n4 4\n255\n" << std::string(48, '\xff');
    const fs::path pbm = dir / "white.pbm";
    std::ofstream(pbm, std::ios::binary) << "P4\n4 4\n" << std::string(4, '\0');
    for (const fs::path& good : {ppm, pbm}) {
        const RunResult r = run({good.string(), "10"}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(good.string() + "_output_line.txt"), histogramText({{255, 64}}));
    }
    const fs::path bad = dir / "broken.ppm";
    std::ofstream(bad, std::ios::binary) << "P6\n32769 32768\n255\n";
    const RunResult r = run({bad.string(), "10"}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("broken.ppm"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unknow File Format"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(bad.string() + "_output_line.txt"));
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
        EXPECT_NE(r.err.find("lbpfeat IMAGE N"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(image.string() + "_output_line.txt"));
    const RunResult help = run({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
    EXPECT_FALSE(fs::exists(dir / "image_1.jpg_output_line.txt"));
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
    // Users read one line per failure, without the exception's internal
    // "module:line: " prefix.
    const std::regex internalPrefix("[a-z_]+:[0-9]+: ");
    for (const auto& c : cases) {
        const RunResult r = run({c.first, c.second}, dir);
        EXPECT_EQ(r.status, 1) << c.first;
        EXPECT_NE(r.err.find(c.first), std::string::npos) << r.err;
        EXPECT_FALSE(std::regex_search(r.err, internalPrefix)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(c.first + "_output_line.txt")) << c.first;
    }
    // The full text stays available to developers at log level 1.
    const RunResult debug = run({(dir / "missing.jpg").string(), "16"}, dir, "QX_LOG_LEVEL=1");
    EXPECT_TRUE(std::regex_search(debug.out, internalPrefix)) << debug.out;
}

// N is read as atoi reads it, but a value past the int range is refused
// instead of wrapping (4294967360 would become 64).
TEST_F(LbpfeatCli, SizeOutOfRangeIsRefusedNamingIt) {
    const fs::path image = fixture("quadrants_16.jpg");
    for (const std::string size : {"4294967360", "-4294967360", "99999999999999999999"}) {
        const RunResult r = run({image.string(), size}, dir);
        EXPECT_EQ(r.status, 2) << size;
        EXPECT_NE(r.err.find(size), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(image.string() + "_output_line.txt"));
    }
    const RunResult lenient = run({image.string(), " +16px"}, dir);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(slurp(image.string() + "_output_line.txt"), histogramText(kQuadrants16));
}

TEST_F(LbpfeatCli, PixelLimitComesFromTheEnvironment) {
    const fs::path image = fixture("quadrants_16.jpg");  // 256 pixels
    RunResult r = run({image.string(), "8"}, dir, "QX_MAX_PIXELS=255");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("16 x 16 (256 pixels) exceeds the pixel limit of 255 pixels"), std::string::npos) << r.err;
    r = run({image.string(), "16"}, dir, "QX_MAX_PIXELS=256");
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({image.string(), "16"}, dir, "QX_MAX_PIXELS=lots");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("QX_MAX_PIXELS"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lots"), std::string::npos) << r.err;

    // A result past the limit fails before any work is done for it.
    r = run({image.string(), "99999999"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exceeds the pixel limit"), std::string::npos) << r.err;
}

// A write that fails removes only what this run created: never a folder or
// file of that name that was there before.
TEST_F(LbpfeatCli, FailedWriteKeepsWhatWasThere) {
    const fs::path image = fixture("quadrants_16.jpg");
    const fs::path output = image.string() + "_output_line.txt";
    fs::create_directories(output);
    const RunResult r = run({image.string(), "16"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_directory(output));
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
