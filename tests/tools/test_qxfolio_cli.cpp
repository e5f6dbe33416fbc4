// End-to-end runs of the qxfolio program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
// Fixtures are found under QX_PROJECT_ROOT, independent of the working directory.
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

using RunResult = QxRunResult;
const auto slurp = qxSlurp;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class QxfolioCli : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("qxfolio_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // program defaults to qxfolio. Passing another lets a test run lbpfeat in the same directory
    // for a reference output.
    RunResult run(const std::vector<std::string>& args, const std::string& program = QX_QXFOLIO) const {
        return qxRunProgram(program, args, dir, dir);
    }
    // The fixtures in scans/ (two of them one folder down) and a broken one.
    void makeScans() const {
        fs::create_directories(dir / "scans/sub");
        for (const char* name : {"quadrants_16.jpg", "noise_64.jpg", "flat_colour_24.jpg"}) {
            fs::copy_file(kFixtures + "/" + name, dir / "scans" / name);
        }
        fs::copy_file(kFixtures + "/noise_64.jpg", dir / "scans/sub/noise_copy.jpg");
        fs::copy_file(kFixtures + "/cut_in_header.jpg", dir / "scans/sub/broken.jpg");
        std::ofstream(dir / "scans/notes.txt") << "not an image";
    }

    fs::path dir;
};
}  // namespace

// Status 2 means the command line is wrong, while 1 means a named file could not be used. "--shard
// 2/2" fails because the index must be below the count, as 0/2 and 1/2 work elsewhere.
TEST_F(QxfolioCli, ExitStatusSaysWhatWentWrong) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inError;
    } cases[] = {
        {{}, 2, "usage"},
        {{"frobnicate"}, 2, "unknown verb"},
        {{"resize", "a.jpg", "b.jpg"}, 2, "missing arguments"},
        {{"resize", "a.jpg", "b.jpg", "10x"}, 2, "size '10x' must be"},
        {{"resize", "a.jpg", "b.jpg", "10", "0"}, 2, "H must be"},
        {{"lbp", "--bogus", "x"}, 2, "unknown option --bogus"},
        {{"lbp", "--shard", "2/2", "x"}, 2, "--shard I"},
        {{"binarize", "in.jpg", "out.jpg"}, 2, "exactly one of"},
        {{"grey", "missing.jpg", "out.jpg"}, 1, "missing.jpg"},
        {{"svm-inputs", "m.csv"}, 2, "--labels"},
        {{"report", "missing_tmp.txt"}, 1, "missing_tmp.txt: cannot read"},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
    }
    const RunResult limit = run({"--help"});
    EXPECT_EQ(limit.status, 0);
}

TEST_F(QxfolioCli, EveryVerbHasHelp) {
    const RunResult overview = run({"--help"});
    ASSERT_EQ(overview.status, 0);
    int verbs = 0;
    for (const std::string& line : lines(overview.out)) {
        // Verb lines start with two spaces; a wrapped summary goes on with more.
        if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
        const std::string verb = line.substr(2, line.find(' ', 2) - 2);
        const RunResult r = run({verb, "--help"});
        EXPECT_EQ(r.status, 0) << verb;
        EXPECT_EQ(r.out.rfind("usage: qxfolio " + verb, 0), 0u) << r.out;
        ++verbs;
    }
    // At least 15 verbs must be found, so a change to the help layout that hides verb lines fails
    // here instead of passing with few checks.
    EXPECT_GE(verbs, 15);
}

TEST_F(QxfolioCli, InfoListsPagesAndJsonMatches) {
    fs::copy_file(kFixtures + "/noise_64.jpg", dir / "noise_64.jpg");
    const RunResult text = run({"info", "noise_64.jpg"});
    ASSERT_EQ(text.status, 0) << text.err;
    // A text row starts with path, page number, page count and format, cut here at the tab after
    // the format name.
    EXPECT_EQ(text.out.substr(0, text.out.find("\t", text.out.find("Jpeg"))), "noise_64.jpg\t1\t1\tJpeg");
    EXPECT_NE(text.out.find("\t64\t64\t"), std::string::npos) << text.out;
    // One missing file sets status 1, but the readable file's JSON is still printed in full and
    // ends with a newline.
    const RunResult json = run({"info", "--json", "noise_64.jpg", "nothere.jpg"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"width\": 64, \"height\": 64"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_NE(json.err.find("nothere.jpg"), std::string::npos);
}

// info and pages take every page of a multi-page file, in order.
TEST_F(QxfolioCli, InfoAndPagesWalkEveryPageOfATiff) {
    fs::copy_file(std::string(QX_PROJECT_ROOT) + "/fuzz/seeds/tiff/three_pages.tif", dir / "three.tif");
    const RunResult info = run({"info", "three.tif"});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::vector<std::string> rows = lines(info.out);
    ASSERT_EQ(rows.size(), 3u) << info.out;
    // The three pages differ in width, height and depth (5x5 at 8, 8x3 at 1, 4x2 at 24), so each
    // row must come from its own page.
    const char* expected[] = {"three.tif\t1\t3\tTIFF\t5\t5\t8\t", "three.tif\t2\t3\tTIFF\t8\t3\t1\t",
                              "three.tif\t3\t3\tTIFF\t4\t2\t24\t"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].rfind(expected[i], 0), 0u) << rows[i];

    const RunResult pages = run({"pages", "three.tif", "--format", "png"});
    ASSERT_EQ(pages.status, 0) << pages.err;
    // pages names each output <stem>_page<N>.<format> and prints the names in page order.
    EXPECT_EQ(lines(pages.out), (std::vector<std::string>{"three_page1.png", "three_page2.png", "three_page3.png"}));
    for (int page = 1; page <= 3; ++page) {
        const QxImage written((dir / ("three_page" + std::to_string(page) + ".png")).c_str());
        const QxImage source = QxImage::qxLoadImageAtPage((dir / "three.tif").c_str(), page);
        EXPECT_EQ(written.qxGetWidth(), source.qxGetWidth()) << page;
        EXPECT_EQ(written.qxGetDepth(), source.qxGetDepth()) << page;
    }
}

// Transparent pages are flattened onto white unless --no-flatten keeps the
// library's rule (a PNG with alpha is refused).
TEST_F(QxfolioCli, AlphaIsFlattenedUnlessAskedNotTo) {
    fs::copy_file(std::string(QX_PROJECT_ROOT) + "/fuzz/seeds/png/mode_RGBA.png", dir / "rgba.png");
    for (const char* verb : {"info", "stats"}) {
        const RunResult flat = run({verb, "rgba.png"});
        EXPECT_EQ(flat.status, 0) << verb << ": " << flat.err;
        const RunResult plain = run({verb, "rgba.png", "--no-flatten"});
        EXPECT_EQ(plain.status, 1) << verb;
        EXPECT_NE(plain.err.find("Alpha"), std::string::npos) << plain.err;
    }
    fs::create_directories(dir / "batch");
    fs::copy_file(dir / "rgba.png", dir / "batch/a.png");  // two files: the batch runs on workers
    fs::copy_file(dir / "rgba.png", dir / "batch/b.png");
    // With two files and -j 2 the work goes through the workers, so the flatten setting must reach
    // them too.
    EXPECT_EQ(run({"lbp", "-j", "2", "--matrix", "m.csv", "batch"}).status, 0);
    EXPECT_EQ(run({"lbp", "-j", "2", "--matrix", "m.csv", "--no-flatten", "batch"}).status, 1);
}

// A 96-dpi BMP (3780 pixels per metre) shows as 96 dpi; a JPEG without a
// density unit and a GIF, which stores none, show the resolution unknown.
TEST_F(QxfolioCli, InfoShowsResolutionsInInchesOrUnknown) {
    QxImage page(8, 8, 24);
    // 96 dpi is stored in the BMP as 3780 pixels per metre and must read back as 96 inch.
    page.qxSetXResolution(96.0f);
    page.qxSetYResolution(96.0f);
    page.qxSaveImage((dir / "page.bmp").c_str());
    // The JPEG and GIF are written with the resolution marked unknown, so both rows must show
    // "unknown" rather than 96.
    page.qxSetResolutionKnown(false);
    page.qxSaveImage((dir / "page.jpg").c_str());
    page.qxSaveImage((dir / "page.gif").c_str());
    const RunResult text = run({"info", "page.bmp", "page.jpg", "page.gif"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> rows = lines(text.out);
    ASSERT_EQ(rows.size(), 3u) << text.out;
    EXPECT_EQ(rows[0], "page.bmp\t1\t1\tBMP\t8\t8\t24\t96\t96\tinch");
    EXPECT_EQ(rows[1], "page.jpg\t1\t1\tJpeg\t8\t8\t24\tunknown\tunknown\tunknown");
    EXPECT_EQ(rows[2], "page.gif\t1\t1\tGIF\t8\t8\t24\tunknown\tunknown\tunknown");
    // In JSON an unknown resolution is null, not the word "unknown".
    const RunResult json = run({"info", "--json", "page.bmp", "page.gif"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"xResolution\": 96, \"yResolution\": 96, \"unit\": \"inch\", \"warning\": false}"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"xResolution\": null, \"yResolution\": null, \"unit\": null, \"warning\": false}"), std::string::npos)
        << json.out;
}

TEST_F(QxfolioCli, OperationsWriteTheImageOfTheirExtension) {
    fs::copy_file(kFixtures + "/noise_64.jpg", dir / "in.jpg");
    struct Case {
        std::vector<std::string> args;
        int32_t width, height;
    } cases[] = {
        {{"resize", "in.jpg", "out.jpg", "20", "30"}, 20, 30},
        {{"crop", "in.jpg", "out.jpg", "4", "8", "10", "12"}, 10, 12},
        {{"binarize", "in.jpg", "out.jpg", "--global", "100"}, 64, 64},
        {{"blur", "in.jpg", "out.jpg", "-n", "2"}, 64, 64},
        {{"flip", "in.jpg", "out.jpg", "v"}, 64, 64},
    };
    for (const Case& c : cases) {
        // The old output is removed first, so a failed run cannot pass by leaving the previous
        // case's image behind.
        fs::remove(dir / "out.jpg");
        const RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        const QxImage out((dir / "out.jpg").c_str());
        EXPECT_EQ(out.qxGetWidth(), c.width) << c.args[0];
        EXPECT_EQ(out.qxGetHeight(), c.height) << c.args[0];
    }
    // The JPEG has one page, so asking for page 2 is a failure on that file (status 1), not a
    // usage error.
    const RunResult page = run({"convert", "in.jpg", "out.jpg", "--page", "2"});
    EXPECT_EQ(page.status, 1);
    EXPECT_NE(page.err.find("in.jpg"), std::string::npos) << page.err;
}

TEST_F(QxfolioCli, LbpMatrixIsTheSameForAnyJobCountAndCountsFailures) {
    makeScans();
    const RunResult one = run({"lbp", "-j", "1", "--size", "32", "--matrix", "one.csv", "scans"});
    // "-j3" with the number attached is accepted like "-j 3".
    const RunResult three = run({"lbp", "-j3", "--size", "32", "--matrix", "three.csv", "scans"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(three.status, 1);
    EXPECT_NE(one.err.find("scans/sub/broken.jpg: "), std::string::npos) << one.err;
    // The five counted files are the four good images and broken.jpg; notes.txt is not counted.
    EXPECT_NE(one.err.find("1 of 5 files failed"), std::string::npos) << one.err;
    const std::string matrix = slurp(dir / "one.csv");
    EXPECT_EQ(matrix, slurp(dir / "three.csv"));
    const std::vector<std::string> rows = lines(matrix);
    // Paths are sorted as strings, so "scans/sub/..." comes after "scans/quadrants_16.jpg" because
    // 's' sorts after 'q'.
    ASSERT_EQ(rows.size(), 5u);  // the settings, then sorted; the broken file and notes.txt left out
    EXPECT_EQ(rows[0], "# lbp size=32 method=basic");
    EXPECT_EQ(rows[1].rfind("scans/flat_colour_24.jpg,", 0), 0u);
    EXPECT_EQ(rows[4].rfind("scans/sub/noise_copy.jpg,", 0), 0u);
}

TEST_F(QxfolioCli, LbpFilesMatchLbpfeatAndShardsSplitTheList) {
    makeScans();
    fs::remove(dir / "scans/sub/broken.jpg");
    fs::copy_file(kFixtures + "/noise_64.jpg", dir / "lone.jpg");
    // lbpfeat is run on the same image at the same size to give the reference feature file.
    ASSERT_EQ(run({"lone.jpg", "48"}, QX_LBPFEAT).status, 0);
    const std::string reference = slurp(dir / "lone.jpg_output_line.txt");
    fs::remove(dir / "lone.jpg_output_line.txt");
    const RunResult beside = run({"lbp", "--size", "48", "lone.jpg"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(slurp(dir / "lone.jpg_output_line.txt"), reference);

    const RunResult out = run({"lbp", "--size", "48", "--out", "features", "scans"});
    ASSERT_EQ(out.status, 0) << out.err;
    // --out mirrors the subfolder, and the copy has the same pixels as lone.jpg, so its file
    // matches the reference.
    EXPECT_EQ(slurp(dir / "features/sub/noise_copy.jpg_output_line.txt"), reference);

    std::ofstream(dir / "list.txt") << "scans\nlone.jpg\n";
    std::vector<std::string> shards;
    for (const char* shard : {"0/2", "1/2"}) {
        // Each run overwrites s.csv, so its rows are collected before the next shard runs.
        ASSERT_EQ(run({"lbp", "--size", "8", "--shard", shard, "--matrix", "s.csv", "@list.txt"}).status, 0);
        for (const std::string& row : lines(slurp(dir / "s.csv"))) {
            if (row[0] != '#') shards.push_back(row.substr(0, row.find(',')));
        }
    }
    // The sorted list is lone, flat, noise_64, quadrants, sub/noise_copy. Shard 0 takes positions
    // 0, 2 and 4; shard 1 takes 1 and 3.
    const std::vector<std::string> expected = {"lone.jpg", "scans/noise_64.jpg", "scans/sub/noise_copy.jpg",
                                               "scans/flat_colour_24.jpg", "scans/quadrants_16.jpg"};
    EXPECT_EQ(shards, expected);
}

TEST_F(QxfolioCli, SvmInputsSplitEachClassReproducibly) {
    std::ofstream matrix(dir / "m.csv"), labels(dir / "labels.csv");
    labels << "file,label\n";
    for (int i = 0; i < 30; ++i) {
        // Column 1 rises with i, column 2 falls, and column 3 is always 7.
        matrix << "img_" << i << ".jpg," << i << "," << 100 - i << ",7\n";
        labels << "dir/img_" << i << ".jpg," << (i < 10 ? "cats" : "dogs") << "\n";  // matched by name
    }
    matrix.close();
    labels.close();
    const std::vector<std::string> args = {"svm-inputs", "--labels", "labels.csv", "--train-fraction", "0.3",
                                           "--seed", "5", "--scale", "m.csv"};
    ASSERT_EQ(run(args).status, 0);
    const std::string training = slurp(dir / "training.txt");
    // The same seed must give the same split on a second run.
    ASSERT_EQ(run(args).status, 0);
    EXPECT_EQ(slurp(dir / "training.txt"), training);

    const std::vector<std::string> t = lines(training);
    ASSERT_EQ(t[0], "9");  // 3 of 10 cats, 6 of 20 dogs
    int cats = 0;
    // training.txt lists row indices counted from 0, so indices below 10 are cats.
    for (std::size_t i = 1; i < t.size(); ++i) cats += std::stoi(t[i]) < 10;
    EXPECT_EQ(cats, 3);
    const std::vector<std::string> data = lines(slurp(dir / "data.txt"));
    EXPECT_EQ(data[0], "30\t3");
    EXPECT_EQ(data[1], "0\t1\t0");   // scaled; the constant column becomes 0
    EXPECT_EQ(data[30], "1\t0\t0");
    // The 30th line of class.txt is row 29, a dog, class 2.
    EXPECT_EQ(lines(slurp(dir / "class.txt"))[29], "2");
    EXPECT_EQ(slurp(dir / "classes.txt"), "1\tcats\n2\tdogs\n");
}

TEST_F(QxfolioCli, ReportPrintsAccuracyAndDrawsTheTable) {
    std::ofstream(dir / "tmp.txt") << "0.8000\t0.2000\n0.2500\t0.7500\n";
    // Training rows 0 and 6 are taken out of the 6 and 5 rows, leaving 5 and 4 test rows.
    std::ofstream(dir / "class.txt") << "1\n1\n1\n1\n1\n1\n2\n2\n2\n2\n2\n";  // 5 and 4 test rows
    std::ofstream(dir / "training.txt") << "2\n0\n6\n";
    const RunResult r = run({"report", "tmp.txt", "--png", "heat.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1\t0.8000"), std::string::npos) << r.out;
    // The mean of the class accuracies is (0.8 + 0.75) / 2 = 0.775.
    EXPECT_NE(r.out.find("mean of classes\t0.7750"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("overall\t0.7778"), std::string::npos) << r.out;  // (4 + 3) / 9
    // The counts behind the shares, from the test rows per class.
    EXPECT_NE(r.out.find("\n1\t4\t1\n2\t1\t3\n"), std::string::npos) << r.out;
    const QxImage heat((dir / "heat.jpg").c_str());
    // Only the heat map's shape and depth are checked: wider than tall and 24-bit colour.
    EXPECT_GT(heat.qxGetWidth(), heat.qxGetHeight());
    EXPECT_EQ(heat.qxGetDepth(), 24);
}
