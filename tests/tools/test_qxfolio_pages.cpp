// qxfolio on multi-page documents: lbp --pages all over PDF and TIFF pages
// (names, order, shards, -j), the rendering resolution, info and convert.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "features/qxlbpextractor.h"
#include "image/qximage.h"
#include "imageio/qxloadoptions.h"
#include "tests/qxclirun.h"

namespace fs = std::filesystem;

namespace {
// Fixtures here come from several project folders, so only the root is fixed.
const std::string kRoot = QX_PROJECT_ROOT;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops the final newline, so text ending in "\n" gives no empty last element.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The rows of a feature matrix, without its settings comment line.
std::vector<std::string> dataRows(const std::string& text) {
    std::vector<std::string> out;
    for (std::string& line : lines(text)) {
        // Empty lines are kept; only lines starting with "#" are dropped.
        if (line.empty() || line[0] != '#') out.push_back(std::move(line));
    }
    return out;
}

// A row without a comma comes back whole.
std::string firstField(const std::string& row) { return row.substr(0, row.find(',')); }

class QxfolioPages : public testing::Test {
protected:
    // The docs folder holds a two-page PDF, a three-page TIFF and a single JPEG, six pages in all.
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("qxfolio_pages_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir / "docs");
        fs::copy_file(kRoot + "/tests/imageio/data/two.pdf", dir / "docs/two.pdf");
        fs::copy_file(kRoot + "/fuzz/seeds/tiff/three_pages.tif", dir / "docs/three.tif");
        fs::copy_file(kRoot + "/samples/snippet_256.jpg", dir / "docs/lone.jpg");
    }
    void TearDown() override { fs::remove_all(dir); }

    QxRunResult run(const std::vector<std::string>& args) const { return qxRunProgram(QX_QXFOLIO, args, dir, dir); }

    fs::path dir;
};

TEST_F(QxfolioPages, LbpAllPagesNamesEachPageAndSplitsThem) {
    const QxRunResult one = run({"lbp", "--pages", "all", "--dpi", "50", "-j", "1", "--size", "32", "--matrix", "one.csv", "docs"});
    const QxRunResult two = run({"lbp", "--pages", "all", "--dpi", "50", "-j2", "--size", "32", "--matrix", "two.csv", "docs"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    const std::string matrix = qxSlurp(dir / "one.csv");
    // One worker and two workers must write the same matrix, so rows follow the sorted page order
    // however the work is split.
    EXPECT_EQ(matrix, qxSlurp(dir / "two.csv"));
    std::vector<std::string> names;
    for (const std::string& row : dataRows(matrix)) names.push_back(firstField(row));
    const std::vector<std::string> expected = {"docs/lone.jpg", "docs/three.tif#1", "docs/three.tif#2",
                                               "docs/three.tif#3", "docs/two.pdf#1", "docs/two.pdf#2"};
    // Pages after the first carry "#N" on the document's path, and a single-page JPEG keeps its
    // plain path.
    EXPECT_EQ(names, expected);

    // The row of a PDF page is the histogram of that page rendered grey at
    // the resolution asked for.
    QxLoadOptions options;
    options.dpi = 50;
    options.grey = true;
    QxImage page;
    {
        // The scope applies the options only inside this block, while page 2 loads.
        const QxLoadOptionsScope scope(options);
        page = QxImage::qxLoadImageAtPage((dir / "docs/two.pdf").c_str(), 2);
    }
    ASSERT_EQ(page.qxGetDepth(), 8);
    std::string row = "docs/two.pdf#2";
    // The resize to 32 x 32 mirrors --size 32 in the run above.
    for (const int32_t count : QxLBPExtractor().qxComputeHistogram(page.qxResizeImage(32, 32))) {
        row += "," + std::to_string(count);
    }
    EXPECT_EQ(dataRows(matrix).back(), row);

    // Shards split pages, not files.
    std::vector<std::string> sharded;
    // Shards deal out pages in turn over the sorted list: shard 0/2 takes items 0, 2 and 4 (lone,
    // three#2, two#1), and shard 1/2 takes 1, 3 and 5.
    for (const char* shard : {"0/2", "1/2"}) {
        // s.csv is overwritten by each shard, so it is read right after each run.
        ASSERT_EQ(run({"lbp", "--pages", "all", "--dpi", "50", "--size", "8", "--shard", shard, "--matrix", "s.csv", "docs"}).status, 0);
        for (const std::string& r : dataRows(qxSlurp(dir / "s.csv"))) sharded.push_back(firstField(r));
    }
    EXPECT_EQ(sharded, (std::vector<std::string>{"docs/lone.jpg", "docs/three.tif#2", "docs/two.pdf#1",
                                                  "docs/three.tif#1", "docs/three.tif#3", "docs/two.pdf#2"}));
}

TEST_F(QxfolioPages, LbpPageFilesBesideTheDocument) {
    // Without --matrix, each page gets its own "_pN_output_line.txt" file next to the document.
    ASSERT_EQ(run({"lbp", "--pages", "all", "--dpi", "40", "--size", "16", "docs/two.pdf"}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "docs/two.pdf_p1_output_line.txt"));
    EXPECT_TRUE(fs::exists(dir / "docs/two.pdf_p2_output_line.txt"));
    // The default takes the first page only, under the document's own name.
    ASSERT_EQ(run({"lbp", "--dpi", "40", "--size", "16", "--matrix", "first.csv", "docs/two.pdf"}).status, 0);
    const std::vector<std::string> rows = dataRows(qxSlurp(dir / "first.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(firstField(rows[0]), "docs/two.pdf");
    // "some" is not a page selection that is accepted, so it is a usage error.
    EXPECT_EQ(run({"lbp", "--pages", "some", "docs"}).status, 2);
}

TEST_F(QxfolioPages, InfoAndConvertRenderAtTheResolutionAsked) {
    const QxRunResult info = run({"info", "--dpi", "72", "docs/two.pdf"});
    ASSERT_EQ(info.status, 0) << info.err;
    // Each page reports its own size at the resolution asked: 180 x 135 and 150 x 113 at 72 dpi.
    EXPECT_EQ(info.out,
              "docs/two.pdf\t1\t2\tPDF\t180\t135\t24\t72\t72\tinch\n"
              "docs/two.pdf\t2\t2\tPDF\t150\t113\t24\t72\t72\tinch\n");
    ASSERT_EQ(run({"convert", "--page", "2", "--dpi", "144", "docs/two.pdf", "page2.png"}).status, 0);
    const QxImage page((dir / "page2.png").c_str());
    // 150 at 72 dpi becomes 300 at 144 dpi.
    EXPECT_EQ(page.qxGetWidth(), 300);
    EXPECT_EQ(page.qxGetHeight(), 225);
    // A zero resolution is refused as a usage error.
    EXPECT_EQ(run({"convert", "--dpi", "0", "docs/two.pdf", "x.png"}).status, 2);

    // Pages of a document are written as PNG unless a format is named.
    const QxRunResult pages = run({"pages", "--dpi", "30", "--out", ".", "docs/two.pdf"});
    ASSERT_EQ(pages.status, 0) << pages.err;
    // The pages verb names its files after the document stem and prints each path on its own line.
    EXPECT_EQ(pages.out, "./two_page1.png\n./two_page2.png\n");
    // 150 × 30 / 72 = 62.5, which gives 63.
    EXPECT_EQ(QxImage((dir / "two_page2.png").c_str()).qxGetWidth(), 63);  // 150 pt at 30 dpi
}

}  // namespace
