// qxfolio train, classify and cv end to end: images and feature files in,
// model files and predictions out, and every bad input refused cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
// Fixtures are found under QX_PROJECT_ROOT, so the tests work from any working directory.
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

// Each test gets its own empty directory. The program runs there, so the relative paths in the
// arguments and the files the tests read back all resolve inside it.
class ClassifyCli : public testing::Test {
protected:
    void SetUp() override {
        // The test name in the directory keeps tests from sharing files, and remove_all clears
        // anything an earlier run that stopped early left behind.
        dir = fs::path(testing::TempDir()) /
              ("qxclassify_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    QxRunResult run(const std::vector<std::string>& args) const { return qxRunProgram(QX_QXFOLIO, args, dir, dir); }
    // The temporary ofstream truncates the file and closes at the end of the statement, so the
    // text is on disk before the next run reads it.
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }

    // 3 classes x 10 rows of 6 features, labels by base name (the matrix
    // holds paths under pages/).
    void makeFeatures() const {
        // The fixed seed makes the 30 rows the same on every run, so training, cv and the expected
        // labels stay reproducible.
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 8.0);
        std::ofstream m(dir / "f.csv"), l(dir / "labels.csv");
        l << "file,label\n";
        const char* names[] = {"letter", "form", "photo"};
        for (int i = 0; i < 30; ++i) {
            // Class k puts its features f with f % 3 == k near 50 and the rest near 20. For
            // example, row 4 has k = 1, so features 1 and 4 centre on 50, and its label is "form".
            const int k = i % 3;
            m << "pages/p" << i << ".jpg";
            // Noise with a spread of 8 can push a value below zero, so it is clamped at 0 before
            // rounding to a whole count.
            for (int f = 0; f < 6; ++f) m << ',' << std::lround(std::max(0.0, (f % 3 == k ? 50 : 20) + noise(rng)));
            m << '\n';
            // Labels use only the base name, while the matrix path has pages/ in front, so the
            // program must match rows to labels by base name.
            l << "p" << i << ".jpg," << names[k] << '\n';
        }
    }

    fs::path dir;
};

}  // namespace

TEST_F(ClassifyCli, TrainThenClassifyImagesMatchesTheFeatureFile) {
    fs::create_directories(dir / "scans/sub");
    for (const char* name : {"quadrants_16.jpg", "noise_64.jpg", "flat_colour_24.jpg"}) {
        fs::copy_file(kFixtures + "/" + name, dir / "scans" / name);
    }
    // A copy one folder down shows that lbp walks subfolders, and its label "noise_copy.jpg"
    // matches by base name only.
    fs::copy_file(kFixtures + "/noise_64.jpg", dir / "scans/sub/noise_copy.jpg");
    ASSERT_EQ(run({"lbp", "--size", "64", "--matrix", "m.csv", "scans"}).status, 0);
    // This labels file has no header row and mixes keys with folders (scans/...) and bare base
    // names. Both kinds must resolve.
    write("labels.csv", "scans/quadrants_16.jpg,blocks\nscans/noise_64.jpg,noise\nflat_colour_24.jpg,flat\n"
                        "noise_copy.jpg,noise\n");
    // The settings line lbp --matrix starts with decides the model's features;
    // options that say otherwise are a wrong command line.
    write("m.csv", "# lbp size=64 method=basic\n" + qxSlurp(dir / "m.csv"));
    // The matrix now says size=64, so --size 32 contradicts it: exit status 2, with the clashing
    // value named on stderr.
    const QxRunResult conflict = run({"train", "m.csv", "--labels", "labels.csv", "--size", "32", "-o", "x.model"});
    EXPECT_EQ(conflict.status, 2);
    EXPECT_NE(conflict.err.find("size=32"), std::string::npos) << conflict.err;
    const QxRunResult trained = run({"train", "m.csv", "--labels", "labels.csv", "-o", "pages.model"});
    ASSERT_EQ(trained.status, 0) << trained.err;
    // The model keeps the matrix's settings as its "features" line, which is how classify on
    // images can compute the same features later.
    EXPECT_NE(qxSlurp(dir / "pages.model").find("\nfeatures lbp size=64 method=basic\n"), std::string::npos);

    // Classifying from the CSV gives the reference predictions that the image runs below must
    // reproduce.
    const QxRunResult fromCsv = run({"classify", "pages.model", "m.csv"});
    ASSERT_EQ(fromCsv.status, 0) << fromCsv.err;
    EXPECT_EQ(fromCsv.out.substr(0, 11), "path,label\n");
    // broken.jpg is added only after the CSV reference was made. The image runs then have one
    // failing file that is left out of pred.csv but still sets the status to 1.
    fs::copy_file(kFixtures + "/cut_in_header.jpg", dir / "scans/broken.jpg");
    // The same output for 1 and 2 workers means the row order does not depend on which worker
    // finishes first.
    for (const char* jobs : {"1", "2"}) {
        const QxRunResult images = run({"classify", "pages.model", "scans", "-j", jobs, "-o", "pred.csv"});
        EXPECT_EQ(images.status, 1) << "the broken file counts";
        EXPECT_NE(images.err.find("broken.jpg"), std::string::npos) << images.err;
        EXPECT_EQ(qxSlurp(dir / "pred.csv"), fromCsv.out) << "-j " << jobs;
    }
    // --scores adds one column per pair of classes. Three classes give three pairs, named a_vs_b
    // in the order blocks, flat, noise.
    const QxRunResult scores = run({"classify", "pages.model", "m.csv", "--scores"});
    EXPECT_EQ(scores.out.substr(0, scores.out.find('\n')),
              "path,label,blocks_vs_flat,blocks_vs_noise,flat_vs_noise");
}

TEST_F(ClassifyCli, CvPrintsTheGridTheSameForAnyJobsAndSearchPicksItsBest) {
    makeFeatures();
    // Two C values by two gamma values make a four-cell grid. The 2^x form and plain decimals are
    // both accepted in a list.
    const std::vector<std::string> cv = {"cv", "f.csv", "--labels", "labels.csv", "--folds", "3", "--C", "2^-1,4",
                                         "--gamma", "0.1,2^1"};
    // The two runs differ only in worker count and output file, so any difference in stdout or the
    // file comes from the parallel path.
    std::vector<std::string> one = cv, two = cv;
    one.insert(one.end(), {"-j", "1", "--out", "one.csv"});
    two.insert(two.end(), {"-j", "2", "--out", "two.csv"});
    const QxRunResult a = run(one), b = run(two);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(qxSlurp(dir / "one.csv"), qxSlurp(dir / "two.csv"));
    EXPECT_EQ(a.out.substr(0, a.out.find('\n')), "C\tgamma\taccuracy\tspread");
    // "best\t" is 5 characters, so pair is the text between it and "\taccuracy", for example
    // "C=..\tgamma=..".
    const std::string best = a.out.substr(a.out.find("best\t"));
    const std::string pair = best.substr(5, best.find("\taccuracy") - 5);  // "C=..\tgamma=.."

    std::vector<std::string> search = {"train", "f.csv", "--labels", "labels.csv", "--search", "--folds", "3",
                                       "--C", "2^-1,4", "--gamma", "0.1,2^1", "-o", "best.model"};
    const QxRunResult s = run(search);
    ASSERT_EQ(s.status, 0) << s.err;
    // train --search must report the same best pair that cv printed for the same grid and folds.
    EXPECT_NE(s.out.find(pair), std::string::npos) << s.out << " vs " << pair;
    const QxRunResult p = run({"classify", "best.model", "f.csv"});
    EXPECT_EQ(p.status, 0) << p.err;
    // Row p0 has k = 0, so its features 0 and 3 are high, and the trained model should call it
    // "letter".
    EXPECT_NE(p.out.find("pages/p0.jpg,letter\n"), std::string::npos) << p.out;
}

TEST_F(ClassifyCli, BadInputEndsInAMessageAndAStatus) {
    makeFeatures();
    ASSERT_EQ(run({"train", "f.csv", "--labels", "labels.csv", "-o", "good.model"}).status, 0);
    const std::string good = qxSlurp(dir / "good.model");
    // The body is kept and only the first line is replaced, so the version number alone is what
    // gets refused.
    write("v2.model", "qxfolio-model 2" + good.substr(good.find('\n')));
    write("cut.model", good.substr(0, good.size() / 2));
    write("ragged.csv", "a.jpg,1,2,3\nb.jpg,1,2\n");
    // Columns count from 1 with the path as column 1, so the "x" in b.jpg's row is column 3.
    write("word.csv", "a.jpg,1,2,3\nb.jpg,1,x,3\n");
    write("nan.csv", "a.jpg,1,2,3\nb.jpg,1,nan,3\n");
    write("inf.csv", "a.jpg,1,2,3\nb.jpg,1,2,inf\n");
    write("empty.csv", "");
    write("short.csv", "a.jpg,1,2,3,4,5\n");
    std::string labels = qxSlurp(dir / "labels.csv");
    // rfind stops just before the last row, p29, so that feature row has no label.
    write("missing.csv", labels.substr(0, labels.rfind("p29.jpg")));
    write("twice.csv", labels + "p3.jpg,form\n");
    // Relabelling p29 makes class 'odd' with a single row, too few for the default 5 folds that cv
    // uses.
    write("lonely.csv", labels.substr(0, labels.rfind("p29.jpg")) + "p29.jpg,odd\n");
    // Status 2 marks a bad command line; status 1 marks files or data that cannot be used. The
    // uniform case is 1 because the option is valid but its 10 features do not fit 6-column rows.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inError;
    } cases[] = {
        {{"train", "f.csv", "--labels", "missing.csv", "-o", "x.model"}, 1, "no label for 1 feature rows (pages/p29.jpg)"},
        {{"train", "f.csv", "--labels", "twice.csv", "-o", "x.model"}, 1, "p3.jpg is listed twice"},
        {{"train", "ragged.csv", "--labels", "labels.csv", "-o", "x.model"}, 1, "ragged.csv:2: 2 features where line 1 has 3"},
        {{"train", "word.csv", "--labels", "labels.csv", "-o", "x.model"}, 1, "word.csv:2: column 3 is not a number: 'x'"},
        {{"cv", "nan.csv", "--labels", "labels.csv"}, 1, "nan.csv:2: column 3 is NaN or infinity"},
        {{"classify", "good.model", "inf.csv"}, 1, "inf.csv:2: column 4 is NaN or infinity"},
        {{"train", "empty.csv", "--labels", "labels.csv", "-o", "x.model"}, 1, "empty.csv: no feature rows"},
        {{"classify", "v2.model", "f.csv"}, 1, "v2.model:1: model format version 2"},
        {{"classify", "cut.model", "f.csv"}, 1, "cut.model:"},
        {{"classify", "good.model", "short.csv"}, 1, "short.csv: 5 features where the model expects 6"},
        {{"classify", "good.model", "pages"}, 1, "classify a feature CSV instead"},
        {{"train", "f.csv", "--labels", "labels.csv", "-o", "x.model", "--method", "uniform"}, 1,
         "6 features per row, where 'lbp size=256 method=uniform scales=8:1 grid=1x1 normalize=none' makes 10"},
        {{"train", "f.csv", "--labels", "labels.csv", "-o", "x.model", "--method", "fancy"}, 2, "fancy"},
        {{"cv", "f.csv", "--labels", "labels.csv", "--folds", "1"}, 2, "--folds must be a whole number from 2"},
        {{"cv", "f.csv", "--labels", "lonely.csv"}, 1, "class 'odd' has 1 rows, fewer than the 5 folds"},
        {{"cv", "f.csv", "--labels", "labels.csv", "--C", "1,x"}, 2, "'x' is not a positive number"},
        {{"train", "f.csv", "--labels", "labels.csv", "-o", "x.model", "--kernel", "poly"}, 2, "unknown option --kernel"},
        {{"train", "f.csv", "--labels", "labels.csv"}, 2, "-o MODEL is required"},
        {{"train", "f.csv", "--labels", "labels.csv", "-o", "x.model", "--linear", "--gamma", "1"}, 2, "--linear"},
    };
    for (const Case& c : cases) {
        const QxRunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        // classify may already have printed its header when it fails, so only the other verbs must
        // leave stdout empty.
        EXPECT_TRUE(r.out.empty() || c.args[0] == "classify") << r.out;
    }
    // None of the failing train cases may leave a partial model behind.
    EXPECT_FALSE(fs::exists(dir / "x.model"));
    // A quoted path (a comma and quotes in it) comes back quoted the same way.
    write("quoted.csv", "\"odd, \"\"name\"\".jpg\",50,20,20,50,20,20\n");
    const QxRunResult quoted = run({"classify", "good.model", "quoted.csv"});
    EXPECT_EQ(quoted.status, 0) << quoted.err;
    EXPECT_EQ(quoted.out, "path,label\n\"odd, \"\"name\"\".jpg\",letter\n");
    // --skip-unlabelled trains on the rest and says how many it dropped.
    const QxRunResult skipped =
        run({"train", "f.csv", "--labels", "missing.csv", "--skip-unlabelled", "-o", "x.model"});
    // missing.csv leaves out only p29, so exactly one row is dropped.
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("skipped 1 rows"), std::string::npos) << skipped.err;
}
