// What qxfolio and lbpfeat print and where: results alone on standard
// output, messages naming the file and the system's reason on standard
// error, warnings for damaged files from every verb; and runs that go on
// when the system refuses threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

class QxfolioStreams : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("qxstreams_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    QxRunResult run(const std::vector<std::string>& args, const std::string& env = "",
                    const std::string& program = QX_QXFOLIO) const {
        return qxRunProgram(program, args, dir, dir, env);
    }
    void copyFixture(const std::string& name, const std::string& as) const {
        fs::copy_file(kFixtures + "/" + name, dir / as);
    }

    fs::path dir;
};
}  // namespace

// A system that refuses some or all of the threads asked for (a process
// limit) must not abort the run: the histograms come out as with -j 1.
TEST_F(QxfolioStreams, LbpGoesOnWhenTheSystemRefusesThreads) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) copyFixture("noise_64.jpg", name);
    ASSERT_EQ(run({"lbp", "-j", "1", "--size", "16", "--matrix", "serial.csv", "."}).status, 0);
    const std::string serial = qxSlurp(dir / "serial.csv");
    for (const char* allowed : {"0", "1", "2"}) {
        const std::string env = std::string("LD_PRELOAD=") + QX_REFUSE_THREADS + " QX_ALLOWED_THREADS=" + allowed +
                                " ASAN_OPTIONS=verify_asan_link_order=0";
        const QxRunResult r = run({"lbp", "-j", "4", "--size", "16", "--matrix", "refused.csv", "."}, env);
        EXPECT_EQ(r.status, 0) << allowed << " threads allowed: " << r.err;
        EXPECT_EQ(qxSlurp(dir / "refused.csv"), serial) << allowed << " threads allowed";
    }
}

// A damaged but decodable file (a JPEG cut in its scan data) is reported as
// a warning by every verb that reads it, and nothing but results reaches
// standard output: the decoder's own notes included.
TEST_F(QxfolioStreams, DamagedFilesWarnOnStandardErrorFromEveryVerb) {
    copyFixture("cut_in_scan.jpg", "cut.jpg");
    const std::vector<std::vector<std::string>> verbs = {
        {"info", "cut.jpg"},          {"info", "--json", "cut.jpg"},         {"stats", "cut.jpg"},
        {"histogram", "cut.jpg"},     {"profile", "cut.jpg", "rows"},        {"grey", "cut.jpg", "g.png"},
        {"convert", "cut.jpg", "c.png"}, {"binarize", "cut.jpg", "b.png", "--global", "128"},
        {"pages", "cut.jpg", "--out", "p"}, {"lbp", "cut.jpg", "--size", "16"}};
    for (const std::vector<std::string>& args : verbs) {
        const QxRunResult r = run(args);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("qxfolio " + args[0] + ": warning: cut.jpg: "), std::string::npos) << args[0] << ": "
                                                                                              << r.err;
        EXPECT_EQ(r.out.find("dbg"), std::string::npos) << args[0] << ": " << r.out;
    }
    const QxRunResult json = run({"info", "--json", "cut.jpg"});
    EXPECT_EQ(json.out.rfind("[\n  {\"file\": \"cut.jpg\"", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"warning\": true}"), std::string::npos) << json.out;
    copyFixture("noise_64.jpg", "whole.jpg");
    EXPECT_NE(run({"info", "--json", "whole.jpg"}).out.find("\"warning\": false}"), std::string::npos);
}

// A file that cannot be read is reported the same way whatever its format:
// the program, the file and the system's reason, on one line.
TEST_F(QxfolioStreams, UnreadableFilesGiveTheSystemsReasonForEveryFormat) {
    fs::create_directories(dir / "folder.png");
    struct Program {
        std::vector<std::string> before, after;  // around the file name
        std::string prefix;
        std::string path;
    };
    const std::vector<Program> programs = {{{"info"}, {}, "qxfolio info: ", QX_QXFOLIO},
                                           {{"grey"}, {"out.png"}, "qxfolio grey: ", QX_QXFOLIO},
                                           {{"pages"}, {}, "qxfolio pages: ", QX_QXFOLIO},
                                           {{}, {"16"}, "lbpfeat: ", QX_LBPFEAT}};
    struct Input {
        std::string name, reason;
    };
    std::vector<Input> inputs = {{"folder.png", "Is a directory"}};
    for (const char* ext : {"jpg", "png", "bmp", "tif", "gif", "ppm", "pbm", "xyz"}) {
        inputs.push_back({std::string("missing.") + ext, "No such file or directory"});
    }
    for (const Program& p : programs) {
        for (const Input& in : inputs) {
            std::vector<std::string> args = p.before;
            args.push_back(in.name);
            args.insert(args.end(), p.after.begin(), p.after.end());
            const QxRunResult r = run(args, "", p.path);
            EXPECT_EQ(r.status, 1) << p.prefix << in.name;
            EXPECT_EQ(r.err, p.prefix + in.name + ": " + in.reason + "\n");
            EXPECT_EQ(r.out, "") << p.prefix << in.name;
        }
    }
}

TEST_F(QxfolioStreams, PagesCreatesItsOutputFolder) {
    copyFixture("noise_64.jpg", "scan.jpg");
    const QxRunResult r = run({"pages", "scan.jpg", "--out", "pages/new"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "pages/new/scan_page1.jpg\n");
    EXPECT_TRUE(fs::is_regular_file(dir / "pages/new/scan_page1.jpg"));
    std::ofstream(dir / "file") << "x";
    const QxRunResult blocked = run({"pages", "scan.jpg", "--out", "file/sub"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("file/sub"), std::string::npos) << blocked.err;
}

// Sauvola's and Wolf's k as users of other tools type it (positive) keep a
// light page light; with the opposite sign the page would come out black.
TEST_F(QxfolioStreams, SauvolaAndWolfTakeThePositiveK) {
    // Light paper (about 220) with dark strokes every few rows.
    QxImage page(120, 90, 8);
    for (int32_t y = 0; y < page.qxGetHeight(); ++y) {
        unsigned char* row = page.qxGetData() + static_cast<std::ptrdiff_t>(y) * page.qxGetRowBytes();
        for (int32_t x = 0; x < page.qxGetWidth(); ++x) {
            row[x] = static_cast<unsigned char>(y % 12 < 2 && x % 9 < 6 ? 30 : 215 + (x * 7 + y * 3) % 11);
        }
    }
    page.qxSaveImage((dir / "page.png").string().c_str());
    for (const char* rule : {"--sauvola", "--wolf"}) {
        for (const char* k : {"0.2", "0.5"}) {
            const QxRunResult r = run({"binarize", "page.png", "out.png", rule, k, "--global-stats"});
            ASSERT_EQ(r.status, 0) << rule << " " << k << ": " << r.err;
            const QxImage out((dir / "out.png").string().c_str());
            ASSERT_EQ(out.qxGetDepth(), 1);
            int64_t white = 0;
            for (int32_t y = 0; y < out.qxGetHeight(); ++y) {
                const unsigned char* row = out.qxGetData() + static_cast<std::ptrdiff_t>(y) * out.qxGetRowBytes();
                for (int32_t x = 0; x < out.qxGetWidth(); ++x) white += (row[x / 8] >> (7 - x % 8)) & 1;
            }
            EXPECT_GT(white, int64_t{out.qxGetWidth()} * out.qxGetHeight() * 3 / 4) << rule << " " << k;
        }
        const QxRunResult negative = run({"binarize", "page.png", "out.png", rule, "-0.5"});
        EXPECT_EQ(negative.status, 2) << rule;
        EXPECT_NE(negative.err.find(rule), std::string::npos) << negative.err;
    }
}
