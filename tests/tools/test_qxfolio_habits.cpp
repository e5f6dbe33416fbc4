// The command-line habits of qxfolio: sizes as people write them, "-" for
// standard input and output, JPEG quality, the batch form of the
// operations, progress lines and version/help entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "image/qximage.h"
#include "tests/qxclirun.h"
#include "tools/qxfolio/qxcli.h"
#include "tools/qxfolio/qxprogress.h"
#include "tools/qxfolio/qxsize.h"

namespace fs = std::filesystem;

namespace {
// Fixture images are found through the QX_PROJECT_ROOT macro, so the tests do not depend on the
// working directory.
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

// Each test gets its own folder under the gtest temporary directory, named after the test and
// holding a copy of noise_64.jpg as in.jpg; every run uses that folder, so relative paths in
// arguments resolve inside it.
class QxfolioHabits : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("qxhabits_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clearing the folder first matters because copy_file fails by default when in.jpg is
        // already there from an earlier run of the same test.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(kFixtures + "/noise_64.jpg", dir / "in.jpg");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Arguments go straight to the program with no shell, so "<", ">" or "|" would reach qxfolio
    // as plain arguments.
    QxRunResult run(const std::vector<std::string>& args) const { return qxRunProgram(QX_QXFOLIO, args, dir, dir); }
    // A shell line, for redirections; "QX" stands for the program.
    QxRunResult shell(std::string line) const {
        // Only the first "QX" is replaced; a line with no "QX" makes find return npos, and replace
        // then throws std::out_of_range.
        line.replace(line.find("QX"), 2, qxShellQuote(QX_QXFOLIO));
        return qxRunProgram("/bin/sh", {"-c", line}, dir, dir);
    }
    QxImage load(const std::string& name) const { return QxImage((dir / name).c_str()); }

    fs::path dir;
};

// Width, height and depth are compared first, so the byte comparison only runs on images of the
// same shape; it covers whole rows, including any bytes past the last pixel of a row.
bool samePixels(const QxImage& a, const QxImage& b) {
    if (a.qxGetWidth() != b.qxGetWidth() || a.qxGetHeight() != b.qxGetHeight() || a.qxGetDepth() != b.qxGetDepth()) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(a.qxGetRowBytes()) * static_cast<std::size_t>(a.qxGetHeight());
    return std::equal(a.qxGetData(), a.qxGetData() + bytes, b.qxGetData());
}
}  // namespace

// Each form is applied to a 64 x 32 image: a single number sets the width, so "11" gives 64→11 and
// 32→5.5, which rounds to 6; "20x20" fits inside the box, so the width limits it to 20 x 10;
// "20x4" is limited by the height, giving 8 x 4; "!" forces the exact box; and results never drop
// below 1, so "1x1000" gives 1 x 1.
TEST(TargetSize, ReadsTheFormsPeopleWrite) {
    struct Case {
        const char* text;
        int32_t width, height;  // from a 64 x 32 image
    } cases[] = {
        {"50%", 32, 16},   {"12.5%", 8, 4},    {"200%", 128, 64}, {"16", 16, 8},   {"11", 11, 6},  // 5.5 rounds up
        {"x8", 16, 8},     {"X3", 6, 3},       {"20x20", 20, 10}, {"20x4", 8, 4},  {"20x20!", 20, 20},
        {"1%", 1, 1},      {"1x1000", 1, 1},   {"1000x1", 2, 1},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        qxcli::TargetSize::parse(c.text).apply(64, 32, w, h);
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(h, c.height) << c.text;
    }
    // These forms are rejected while parsing, before any image size is known.
    for (const char* bad : {"", "0", "x", "x0", "10x", "-5", "abc", "%", "0%", "10y20", "1.5", "10x20x30", "5x5!!"}) {
        EXPECT_THROW(qxcli::TargetSize::parse(bad), qxcli::UsageError) << bad;
    }
    int32_t w = 0, h = 0;
    // A huge forced size still parses; the RunError comes only from apply, when the target is
    // checked against the image.
    EXPECT_THROW(qxcli::TargetSize::parse("1000000x1000000!").apply(64, 32, w, h), qxcli::RunError);
}

// The clock is injected as a lambda, so timing is simulated rather than slept through.
TEST(ProgressLines, InALogOneLineEveryTenSecondsAndNoneWhenQuiet) {
    double clock = 0;
    for (const auto mode : {qxcli::Progress::Mode::Log, qxcli::Progress::Mode::Off}) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        qxcli::Progress progress("qxfolio lbp", 100, mode, out, [&] { return clock; });
        // The lambda captures clock by reference and the previous pass left it at 50, so it is
        // reset before that pass's updates.
        clock = 0;
        for (int done = 1; done <= 100; ++done) {
            // At done = 20 the clock reads 10 s, which gives 20 files / 10 s = 2.0 files/s and 80
            // files left / 2.0 = 40 s; the first expected line below is exactly this.
            clock = done * 0.5;  // 50 s in all: lines at 10, 20, 30, 40 and 50 s
            progress.update(static_cast<std::size_t>(done));
        }
        progress.finish();
        std::string text(4096, '\0');
        // Writing left the file position at the end; rewind is needed or fread would return
        // nothing.
        std::rewind(out);
        // fread returns the number of bytes read, and resize trims the 4096-byte buffer to that
        // count.
        text.resize(std::fread(text.data(), 1, text.size(), out));
        std::fclose(out);
        if (mode == qxcli::Progress::Mode::Off) {
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(text.find('\r'), std::string::npos) << "no terminal control in a log";
        EXPECT_EQ(text.substr(0, text.find('\n')), "qxfolio lbp: 20/100 files, 2.0 files/s, 40 s left");
        EXPECT_NE(text.find("qxfolio lbp: 100/100 files in 50 s\n"), std::string::npos) << text;
        // Five timed lines plus the finishing summary make six newlines.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
    }
}

TEST_F(QxfolioHabits, ResizeKeepsTheAspectRatio) {
    // A 64 x 32 PNG is made first, so these size forms see the same proportions as the TargetSize
    // cases.
    ASSERT_EQ(run({"resize", "in.jpg", "wide.png", "64", "32"}).status, 0);
    for (const auto& [size, width, height] : std::vector<std::tuple<std::string, int, int>>{
             {"50%", 32, 16}, {"20", 20, 10}, {"x8", 16, 8}, {"20x20", 20, 10}, {"20x20!", 20, 20}}) {
        const QxRunResult r = run({"resize", "wide.png", "out.png", size});
        ASSERT_EQ(r.status, 0) << size << ": " << r.err;
        const QxImage out = load("out.png");
        EXPECT_EQ(out.qxGetWidth(), width) << size;
        EXPECT_EQ(out.qxGetHeight(), height) << size;
    }
    // A size missing its height is a usage error, and usage errors exit with status 2 throughout
    // these tests.
    EXPECT_EQ(run({"resize", "wide.png", "out.png", "20x"}).status, 2);
}

TEST_F(QxfolioHabits, DashReadsStandardInputAndWritesStandardOutput) {
    const QxImage source = load("in.jpg");
    // The shell helper is used here because "-" only means anything together with redirection.
    QxRunResult r = shell("QX convert - from_stdin.png < in.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samePixels(load("from_stdin.png"), source));

    r = shell("QX convert in.jpg - --format png > to_stdout.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(samePixels(load("to_stdout.png"), source));

    // The format name is accepted with a leading dot and in capitals.
    r = shell("QX negate - - --format .PNG < in.jpg > both.png");
    ASSERT_EQ(r.status, 0) << r.err;
    // Negation is checked on the first byte only: 255 minus the source value.
    EXPECT_EQ(load("both.png").qxGetData()[0], 255 - source.qxGetData()[0]);

    r = shell("QX lbp --size 16 --matrix - in.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    // The settings line first, then the one row.
    const std::size_t rowStart = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.rfind("# lbp size=16 method=basic\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.compare(rowStart, 7, "in.jpg,"), 0) << r.out;
    // 256 commas means one comma before each of 256 histogram values after the path.
    EXPECT_EQ(std::count(r.out.begin() + static_cast<std::ptrdiff_t>(rowStart), r.out.end(), ','), 256);

    struct Bad {
        const char* line;
        int status;
        const char* inError;
    } bad[] = {
        {"QX grey in.jpg -", 2, "needs --format"},
        {"QX grey in.jpg out.png --format xyz", 2, "--format xyz"},
        {"QX grey - out.png < /dev/null", 1, "standard input: empty"},
        {"echo not an image | QX grey - out.png", 1, "standard input:"},
    };
    for (const Bad& b : bad) {
        r = shell(b.line);
        EXPECT_EQ(r.status, b.status) << b.line << ": " << r.err;
        EXPECT_NE(r.err.find(b.inError), std::string::npos) << b.line << ": " << r.err;
    }
}

TEST_F(QxfolioHabits, QualitySetsTheJpegTradeOff) {
    // No --quality is given here, so q95.jpg shows the default setting.
    ASSERT_EQ(run({"grey", "in.jpg", "q95.jpg"}).status, 0);
    ASSERT_EQ(run({"grey", "in.jpg", "q20.jpg", "--quality", "20"}).status, 0);
    ASSERT_EQ(run({"grey", "in.jpg", "q20b.jpg", "-q20"}).status, 0);
    EXPECT_LT(fs::file_size(dir / "q20.jpg"), fs::file_size(dir / "q95.jpg") / 2);
    // "-q20" written as one token must produce the same bytes as "--quality 20".
    EXPECT_EQ(qxSlurp(dir / "q20.jpg"), qxSlurp(dir / "q20b.jpg"));
    // Quality with a PNG output, and the values 0 and 101, are each usage errors, and none of them
    // leaves an output file behind.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"grey", "in.jpg", "o.png", "-q", "50"},
                                                 {"grey", "in.jpg", "o.jpg", "-q", "0"},
                                                 {"grey", "in.jpg", "o.jpg", "-q", "101"}}) {
        EXPECT_EQ(run(args).status, 2) << args[2] << " " << args[4];
        EXPECT_FALSE(fs::exists(dir / args[2]));
    }
}

TEST_F(QxfolioHabits, BatchFormRunsOnEveryInputWithTheRulesOfLbp) {
    fs::create_directories(dir / "scans/sub");
    fs::create_directories(dir / "lists");
    for (const char* name : {"quadrants_16.jpg", "flat_colour_24.jpg"}) {
        fs::copy_file(kFixtures + "/" + name, dir / "scans" / name);
    }
    // The inputs come to five: two readable scans, the broken one under sub, and the list's
    // ../in.jpg and missing.jpg; the two failures give "2 of 5".
    fs::copy_file(kFixtures + "/cut_in_header.jpg", dir / "scans/sub/broken.jpg");
    // Relative to the list's own folder, not to the working directory.
    std::ofstream(dir / "lists/pages.txt") << "# pages\n../in.jpg\n\nmissing.jpg\n";

    const QxRunResult one = run({"grey", "--out", "g1", "-j", "1", "scans", "@lists/pages.txt"});
    const QxRunResult three = run({"grey", "--out", "g3", "-j3", "--format", "png", "scans", "@lists/pages.txt"});
    for (const QxRunResult& r : {one, three}) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("lists/missing.jpg: No such file or directory"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("scans/sub/broken.jpg: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("2 of 5 files failed"), std::string::npos) << r.err;
    }
    // Messages must match byte for byte, so parallel workers may not reorder the error lines.
    EXPECT_EQ(one.err, three.err) << "same messages in the same order for any -j";
    ASSERT_EQ(run({"grey", "scans/flat_colour_24.jpg", "single.png"}).status, 0);
    EXPECT_TRUE(samePixels(load("g3/flat_colour_24.png"), load("single.png")));
    // Without --format, outputs keep the input's extension; depth 8 shows grey produced a
    // one-channel image.
    EXPECT_EQ(load("g1/flat_colour_24.jpg").qxGetDepth(), 8);
    EXPECT_TRUE(fs::exists(dir / "g1/quadrants_16.jpg"));
    EXPECT_TRUE(fs::exists(dir / "g3/in.png"));
    // A failed input leaves no output file.
    EXPECT_FALSE(fs::exists(dir / "g1/sub/broken.jpg"));

    // Operations with arguments take them last; a clean run is silent.
    const QxRunResult resized = run({"resize", "--out", "small", "scans", "in.jpg", "25%"});
    EXPECT_EQ(resized.status, 1) << resized.err;
    EXPECT_EQ(load("small/in.jpg").qxGetWidth(), 16);
    // With the broken scan removed, the next batch has no failures, so it must exit 0 and print
    // nothing on standard error.
    fs::remove(dir / "scans/sub/broken.jpg");
    const QxRunResult clean = run({"rotate", "--out", "turned", "scans", "90"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(run({"grey", "in.jpg", "x.jpg", "-j", "2"}).status, 2) << "-j goes with --out";
    // --quiet is accepted after the inputs.
    const QxRunResult converted = run({"convert", "--out", "tif", "--format", "tif", "scans", "--quiet"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(samePixels(load("tif/quadrants_16.tif"), load("scans/quadrants_16.jpg")));
}

// A folder with files but no image gives both the one-matrix form (lbp) and the --out form a
// warning and status 1.
TEST_F(QxfolioHabits, InputsWithoutAnyImageWarn) {
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "empty/notes.txt") << "no image here";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"lbp", "empty"}, {"grey", "--out", "g", "empty"}}) {
        const QxRunResult r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("warning: the inputs hold no image"), std::string::npos) << r.err;
    }
}

TEST_F(QxfolioHabits, VersionAndHelpVerb) {
    for (const char* flag : {"--version", "-V"}) {
        const QxRunResult r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("qxfolio ", 0), 0u) << r.out;
        for (const char* library : {"libjpeg ", "libpng ", "libtiff ", "zlib ", "libsvm "}) {
            EXPECT_NE(r.out.find(library), std::string::npos) << library;
        }
    }
    const QxRunResult help = run({"help", "resize"});
    EXPECT_EQ(help.status, 0);
    // "help VERB" and "VERB --help" must print the same text.
    EXPECT_EQ(help.out, run({"resize", "--help"}).out);
    EXPECT_EQ(run({"help", "nosuchverb"}).status, 2);
}
