// qxfolio report end to end: classify output with true labels, svm-inputs'
// test rows predicted again with svmeval's model, and the figure and web page
// carrying the same numbers as the text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
const std::string kFixtures = std::string(QX_PROJECT_ROOT) + "/tests/features/data";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class QxfolioReport : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs from other build trees out of this folder.
        dir = fs::path(testing::TempDir()) /
              ("qxreport_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    QxRunResult run(const std::vector<std::string>& args, const std::string& program = QX_QXFOLIO) const {
        return qxRunProgram(program, args, dir, dir);
    }
    void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }

    fs::path dir;
};

// Four classes; d is predicted once but has no test pages of its own.
//   actual a: a a b      actual b: b b c c      actual c: a d
const char* kPredictions =
    "path,label,score\n"
    "scans/a1.png,a,0.9\n"
    "scans/a2.png,a,0.8\n"
    "\"scans/a,3.png\",b,0.4\n"
    "scans/b1.png,b,0.7\n"
    "scans/b2.png,b,0.6\n"
    "scans/b3.png,c,0.5\n"
    "scans/b4.png,c,0.5\n"
    "scans/c1.png,a,0.3\n"
    "scans/c2.png,d,0.2\n"
    "scans/nobody.png,a,0.1\n";
const char* kLabels =
    "file,label\n"
    "scans/a1.png,a\n"
    "elsewhere/a2.png,a\n"  // matched by file name
    "\"scans/a,3.png\",a\n"
    "scans/b1.png,b\nscans/b2.png,b\nscans/b3.png,b\nscans/b4.png,b\n"
    "scans/c1.png,c\nscans/c2.png,c\n"
    "scans/d9.png,d\n";
}  // namespace

TEST_F(QxfolioReport, ClassifyOutputGivesTheHandComputedTable) {
    write("pred.csv", kPredictions);
    write("labels.csv", kLabels);
    const QxRunResult r = run({"report", "pred.csv", "--labels", "labels.csv", "--html", "r.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 pages of pred.csv have no label"), std::string::npos) << r.err;
    // precision = hits / column, recall = hits / row, F1 = 2 hits / (row + column).
    const std::vector<std::string> expected = {
        "class\taccuracy\tname",
        "1\t0.6667\ta",
        "2\t0.5000\tb",
        "3\t0.0000\tc",
        "4\t-\td (no test rows)",
        "mean of classes\t0.3889",
        "overall\t0.4444\t(9 test rows)",
        "",
        "class\tprecision\trecall\tf1\tsupport\tname",
        "1\t0.6667\t0.6667\t0.6667\t3\ta",
        "2\t0.6667\t0.5000\t0.5714\t4\tb",
        "3\t0.0000\t0.0000\t0.0000\t2\tc",
        "4\t0.0000\t-\t0.0000\t0\td",
        "",
        "actual\\predicted\t1\t2\t3\t4",
        "1\t2\t1\t0\t0",
        "2\t0\t2\t2\t0",
        "3\t1\t0\t0\t1",
        "4\t0\t0\t0\t0",
    };
    EXPECT_EQ(lines(r.out), expected);

    // The page lists the five misclassified pages in their cells, by path,
    // even though the files are not there to make thumbnails from.
    const std::string html = qxSlurp(dir / "r.html");
    EXPECT_EQ(countOf(html, "<figure>"), 5u);
    EXPECT_NE(html.find("id=\"cell-0-1\""), std::string::npos);
    EXPECT_NE(html.find("<figcaption>scans/a,3.png</figcaption>"), std::string::npos);
    EXPECT_NE(html.find("data-share=\"0.5000\" data-count=\"2\""), std::string::npos);
}

TEST_F(QxfolioReport, RefusesWhatItCannotRead) {
    write("pred.csv", kPredictions);
    write("labels.csv", kLabels);
    write("bad.csv", "path,label\nscans/a1.png\n");
    write("tmp.txt", "1.0000\t0.0000\n0.0000\t1.0000\n");
    write("class.txt", "1\n1\n2\n2\n");
    write("training.txt", "2\n0\n2\n");
    write("data.txt", "4\t1\n0\n0\n1\n1\n");
    write("model.txt", "not a model\n");
    write("test_paths.txt", "1\ta.png\n2\tb.png\n");  // row 2 is a training row
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* inError;
    } cases[] = {
        {{"report", "pred.csv"}, 2, "--labels LABELS.csv is required"},
        {{"report", "tmp.txt", "--labels", "labels.csv"}, 2, "--labels goes with classify output"},
        {{"report", "bad.csv", "--labels", "labels.csv"}, 1, "bad.csv:2: expected PATH,LABEL"},
        {{"report", "pred.csv", "--labels", "missing.csv"}, 1, "missing.csv"},
        {{"report", "tmp.txt"}, 1, "test_paths.txt: row 2 where the split has test row 3"},
    };
    for (const Case& c : cases) {
        const QxRunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
    }
    // Models libsvm would misread: each refused before it is loaded.
    write("test_paths.txt", "1\ta.png\n3\tb.png\n");
    const std::string head = "svm_type c_svc\nkernel_type rbf\ngamma 0.5\n";
    const struct {
        std::string model;
        const char* inError;
    } models[] = {
        {"not a model\n", "unknown line 'not'"},
        {head + "nr_class 3\ntotal_sv 2\nrho 0\nlabel 1 2 3\nnr_sv 1 1 0\nSV\n1 0:0\n-1 0:1\n", "nr_class 3"},
        {head + "nr_class 2\ntotal_sv 2\nrho 0\nlabel 1 2\nnr_sv 5 1\nSV\n1 0:0\n-1 0:1\n", "nr_sv outside"},
        {head + "nr_class 2\ntotal_sv 3\nrho 0\nlabel 1 2\nnr_sv 2 1\nSV\n1 0:0\n-1 0:1\n", "2 support vectors"},
        {head + "nr_class 2\ntotal_sv 2\nrho 0\nlabel 1 2\nnr_sv 1 1\nSV\n1 0:0\n\n-1 0:1\n", "incomplete"},
        {head + "nr_class 2\ntotal_sv 2\nrho 0\nlabel 1 2\nnr_sv 1 1\nSV\n1 0:0\n-1 x:1\n", "holds 'x:1'"},
    };
    for (const auto& m : models) {
        write("model.txt", m.model);
        const QxRunResult r = run({"report", "tmp.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(m.inError), std::string::npos) << r.err;
    }
}

// svm-inputs -> svmeval -> report: the report learns the test pages from
// test_paths.txt and their predictions from model.txt.
TEST_F(QxfolioReport, SvmRunShowsItsMisclassifiedPages) {
    std::ofstream matrix(dir / "m.csv"), labels(dir / "labels.csv");
    for (int i = 0; i < 24; ++i) {
        const std::string file = "page_" + std::to_string(i) + ".jpg";
        fs::copy_file(kFixtures + "/quadrants_16.jpg", dir / file);
        // Two clusters and, between them, pages of both classes alike.
        const bool cat = i % 2 == 0;
        const double x = i < 8 ? 0.5 : (cat ? 0.1 : 0.9);
        matrix << file << "," << x << "," << x << "\n";
        labels << file << "," << (cat ? "cat" : "dog") << "\n";
    }
    matrix.close();
    labels.close();
    ASSERT_EQ(run({"svm-inputs", "--labels", "labels.csv", "--seed", "3", "m.csv"}).status, 0);

    // test_paths.txt: every row training.txt leaves out, with its file.
    const std::vector<std::string> training = lines(qxSlurp(dir / "training.txt"));
    std::set<int> trained;
    for (std::size_t i = 1; i < training.size(); ++i) trained.insert(std::stoi(training[i]));
    std::vector<std::string> expectedPaths;
    for (int r = 0; r < 24; ++r) {
        if (!trained.count(r)) expectedPaths.push_back(std::to_string(r) + "\tpage_" + std::to_string(r) + ".jpg");
    }
    EXPECT_EQ(lines(qxSlurp(dir / "test_paths.txt")), expectedPaths);

    run({}, QX_SVMEVAL);  // exits 1 by design; its files tell
    ASSERT_TRUE(fs::exists(dir / "model.txt"));
    const QxRunResult r = run({"report", "tmp.txt", "--html", "r.html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The off-diagonal counts of the text's table (rows "1\tA\tB", "2\tC\tD").
    const std::vector<std::string> out = lines(r.out);
    const auto table = std::find(out.begin(), out.end(), "actual\\predicted\t1\t2");
    ASSERT_LT(table + 2, out.end()) << r.out;
    int a = 0, b = 0, c = 0, d = 0, k = 0;
    ASSERT_EQ(std::sscanf(table[1].c_str(), "%d\t%d\t%d", &k, &a, &b), 3);
    ASSERT_EQ(std::sscanf(table[2].c_str(), "%d\t%d\t%d", &k, &c, &d), 3);
    const std::size_t wrong = static_cast<std::size_t>(b + c);
    ASSERT_GT(wrong, 0u) << "the pages between the clusters should cost something with seed 3";

    const std::string html = qxSlurp(dir / "r.html");
    EXPECT_EQ(countOf(html, "<figure>"), wrong);
    EXPECT_EQ(countOf(html, "src=\"data:image/jpeg;base64,/9j/"), wrong);  // JPEG thumbnails inline
    EXPECT_EQ(html.find("http:"), std::string::npos);                         // nothing to fetch
    EXPECT_EQ(html.find("https:"), std::string::npos);
    const std::regex caption("<figcaption>page_([0-9]+)\\.jpg</figcaption>");
    for (auto m = std::sregex_iterator(html.begin(), html.end(), caption); m != std::sregex_iterator(); ++m) {
        EXPECT_EQ(trained.count(std::stoi((*m)[1])), 0u) << "a training page shown: " << (*m)[0];
    }

    // A table that the model does not reproduce: the counts stay, the pages go.
    std::ofstream(dir / "tmp.txt") << "1.0000\t0.0000\n0.0000\t1.0000\n";
    const QxRunResult other = run({"report", "tmp.txt", "--html", "r.html"});
    EXPECT_EQ(other.status, 0);
    EXPECT_NE(other.err.find("do not reproduce tmp.txt"), std::string::npos) << other.err;
    EXPECT_EQ(countOf(qxSlurp(dir / "r.html"), "<figure>"), 0u);
}

TEST_F(QxfolioReport, FigureFitsTwelveClassesAndMarksClassesWithoutPages) {
    // Classes 0..10 with three pages each, one page of 10 taken for 0; class
    // 11 is predicted once (for a page of 0) and has no pages of its own.
    std::ostringstream pred, labels;
    pred << "path,label\n";
    for (int k = 0; k <= 10; ++k) {
        for (int i = 0; i < 3; ++i) {
            const std::string page = "p" + std::to_string(k) + "_" + std::to_string(i);
            pred << page << ",class " << (k == 10 && i == 0 ? 0 : k) << "\n";
            labels << page << ",class " << k << "\n";
        }
    }
    pred << "extra,class 11\n";
    labels << "extra,class 0\n";
    write("pred.csv", pred.str());
    write("labels.csv", labels.str());
    const QxRunResult r = run({"report", "pred.csv", "--labels", "labels.csv", "--png", "fig.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const QxImage fig((dir / "fig.png").c_str());
    EXPECT_GE(fig.qxGetWidth(), 600);
    EXPECT_EQ(fig.qxGetDepth(), 24);
    // The deepest blue of the scale, and the grey of a class without pages.
    bool deep = false, grey = false;
    for (int y = 0; y < fig.qxGetHeight(); ++y) {
        const unsigned char* p = fig.qxGetData() + static_cast<std::ptrdiff_t>(y) * fig.qxGetRowBytes();
        for (int x = 0; x < fig.qxGetWidth(); ++x, p += 3) {
            deep |= p[0] == 8 && p[1] == 48 && p[2] == 107;
            grey |= p[0] == 205 && p[1] == 205 && p[2] == 205;
        }
    }
    EXPECT_TRUE(deep);
    EXPECT_TRUE(grey);
}
