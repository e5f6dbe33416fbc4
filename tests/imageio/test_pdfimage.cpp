// PDF pages: equality with the reference rasteriser at several resolutions,
// colour and grey, rotated and cropped pages; pages from file and memory;
// hostile documents.
#include <gtest/gtest.h>

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxpdfimage.h"
#include "qxreferencetools.h"
#include "qxtesthelpers.h"
#include "../qxtestsupport.h"

namespace {

QxImage renderAt(const std::string& path, int32_t page, double dpi, bool grey) {
    QxLoadOptions options;
    options.dpi = dpi;
    options.grey = grey;
    const QxLoadOptionsScope scope(options);
    return QxImage::qxLoadImageAtPage(path.c_str(), page);
}

// The rasteriser's page `page` at `dpi` of the crop box, as a Netpbm file.
QxTestNetpbm referenceRender(const std::string& path, int32_t page, double dpi, bool grey) {
    const std::string stem = qxTestScratchDir() + "/ref";
    char resolution[32];
    std::snprintf(resolution, sizeof resolution, "%g", dpi);
    const std::string p = std::to_string(page);
    const std::string command = "pdftoppm -cropbox -singlefile -r " + std::string(resolution) + " -f " + p + " -l " +
                                p + (grey ? " -gray '" : " '") + path + "' '" + stem + "'";
    if (!qxTestRunTool(command)) {
        ADD_FAILURE() << "failed: " << command;
        return {};
    }
    return qxTestReadNetpbm(stem + (grey ? ".pgm" : ".ppm"));
}

// Every pixel equals the reference rasteriser's, also the last column and
// row where the page does not end on a pixel boundary (they hold a fraction
// of the page and are painted as the rasteriser paints them).
void expectSameAsRasteriser(const std::string& path, int32_t page, double dpi, bool grey) {
    SCOPED_TRACE(path + " page " + std::to_string(page) + " at " + std::to_string(dpi) + (grey ? " grey" : ""));
    const QxImage ours = renderAt(path, page, dpi, grey);
    const QxTestNetpbm theirs = referenceRender(path, page, dpi, grey);
    EXPECT_EQ(ours.qxGetDepth(), grey ? 8 : 24);
    EXPECT_FLOAT_EQ(ours.qxGetXResolution(), static_cast<float>(dpi));
    EXPECT_EQ(qxTestFirstDifference(ours, theirs), "");
}

#define QX_SKIP_WITHOUT_RASTERISER() \
    if (!qxTestHaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed (package poppler-utils)"

struct ReferenceCase {
    const char* fixture;
    int32_t page;
    double dpi;
    bool grey;
};

// Scans put into PDF pages: plain, two pages of different sizes, and a page
// rotated by 90 degrees with a crop box inside its media box; at 150 and 97
// dpi the pages end inside a pixel.
const ReferenceCase kReferenceCases[] = {
    {"one.pdf", 1, 150, false},         {"one.pdf", 1, 72, false},  {"one.pdf", 1, 150, true},
    {"two.pdf", 1, 96, false},          {"two.pdf", 2, 150, false}, {"two.pdf", 2, 300, true},
    {"rotated_cropped.pdf", 1, 150, false}, {"rotated_cropped.pdf", 1, 97, true},
};

TEST(PdfImage, PagesEqualTheRasteriser) {
    QX_SKIP_WITHOUT_RASTERISER();
    for (const ReferenceCase& c : kReferenceCases) {
        expectSameAsRasteriser(qxTestFixture(c.fixture), c.page, c.dpi, c.grey);
    }
}

// Documents the system ships (manuals, with text, vector art and fonts):
// the first page of a few of them, in colour and grey.
TEST(PdfImage, SystemDocumentsEqualTheRasteriser) {
    QX_SKIP_WITHOUT_RASTERISER();
    std::vector<std::string> found;
    const std::string root = "/usr/share/doc";
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string package = root + "/" + entry->d_name;
            if (entry->d_name[0] == '.') continue;
            if (DIR* sub = opendir(package.c_str())) {
                while (dirent* file = readdir(sub)) {
                    const std::string name = file->d_name;
                    const std::string candidate = package + "/" + name;
                    // Some packages ship an empty or placeholder ".pdf": only documents count.
                    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0 &&
                        QxPDFImage::qxGetInstance()->qxSupportImageFile(candidate.c_str())) {
                        found.push_back(candidate);
                    }
                }
                closedir(sub);
            }
        }
        closedir(dir);
    }
    if (found.empty()) GTEST_SKIP() << "no PDF documents under " << root;
    std::sort(found.begin(), found.end());
    found.resize(std::min<std::size_t>(found.size(), 3));
    for (const std::string& path : found) {
        expectSameAsRasteriser(path, 1, 60, false);
        expectSameAsRasteriser(path, 1, 60, true);
    }
}

// A program may use poppler itself (here its C++ wrapper) beside the
// handler: the wrapper sets poppler's process-wide state up for its own
// documents and tears it down when the last one closes. Pages must still
// load, before, between and after.
TEST(PdfImage, WorksBesidePopplerUsedDirectly) {
    const std::string path = qxTestFixture("one.pdf");
    const QxImage before = renderAt(path, 1, 72, false);
    for (int round = 0; round < 2; ++round) {
        {
            std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
            ASSERT_NE(document, nullptr);
            std::unique_ptr<poppler::page> page(document->create_page(0));
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(poppler::page_renderer().render_page(page.get(), 36, 36).is_valid());
        }
        const QxImage again = renderAt(path, 1, 72, false);
        ASSERT_EQ(again.qxGetWidth(), before.qxGetWidth());
        ASSERT_EQ(again.qxGetHeight(), before.qxGetHeight());
        EXPECT_EQ(0, std::memcmp(again.qxGetData(), before.qxGetData(),
                                 std::size_t(before.qxGetRowBytes()) * before.qxGetHeight()));
    }
}

TEST(PdfImage, EveryPageFromFileAndMemory) {
    const std::string path = qxTestFixture("two.pdf");
    const Bytes bytes = qxTestReadFile(path);
    const auto count = static_cast<int32_t>(bytes.size());
    QxImageFactory* factory = QxImageFactory::qxGetInstance();
    EXPECT_EQ(factory->qxFindImageObject(path.c_str()), QxPDFImage::qxGetInstance());
    EXPECT_EQ(factory->qxFindImageObject(bytes.data(), count), QxPDFImage::qxGetInstance());
    EXPECT_EQ(factory->qxGetTotalPages(path.c_str()), 2);
    EXPECT_EQ(factory->qxGetTotalPages(bytes.data(), count), 2);
    for (int32_t page = 1; page <= 2; ++page) {
        const QxImage fromFile = QxImage::qxLoadImageAtPage(path.c_str(), page);
        const QxImage fromMemory = QxImage::qxLoadImageAtPage(bytes.data(), count, page);
        ASSERT_EQ(fromFile.qxGetWidth(), fromMemory.qxGetWidth());
        ASSERT_EQ(fromFile.qxGetHeight(), fromMemory.qxGetHeight());
        EXPECT_EQ(0, std::memcmp(fromFile.qxGetData(), fromMemory.qxGetData(),
                                 std::size_t(fromFile.qxGetRowBytes()) * fromFile.qxGetHeight()));
    }
    // Page sizes at the default 150 dpi: ceil(points * 150 / 72) per side.
    const QxImage second = QxImage::qxLoadImageAtPage(path.c_str(), 2);
    EXPECT_EQ(second.qxGetWidth(), 313);   // 150 pt
    EXPECT_EQ(second.qxGetHeight(), 235);  // 112.5 pt
    EXPECT_QX_CODE(QxImage::qxLoadImageAtPage(path.c_str(), 3), 8);
    EXPECT_QX_CODE(QxImage::qxLoadImageAtPage(bytes.data(), count, 0), 15);
}

// A document of the given page objects with a correct cross-reference table.
Bytes makePdf(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
    std::string text = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(text.size());
        text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = text.size();
    text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        text += line;
    }
    text += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(text.begin(), text.end());
}

Bytes pageOfSize(const std::string& box) {
    return makePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] >>"});
}

TEST(PdfImage, HostileDocumentsThrow) {
    const Bytes good = qxTestReadFile(qxTestFixture("one.pdf"));
    const Bytes huge = pageOfSize("0 0 1000000 1000000");
    const Bytes encrypted = makePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
         "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'A') + "> /U <" + std::string(64, 'B') + "> >>"},
        "/Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
    Bytes noPages(good.begin(), good.begin() + 200);
    Bytes garbage = good;
    for (std::size_t i = 16; i < garbage.size(); i += 7) garbage[i] = static_cast<unsigned char>(garbage[i] ^ 0x5A);

    struct Case {
        const char* what;
        const Bytes& bytes;
        int32_t code;
    };
    const Case cases[] = {
        {"page of 10^6 x 10^6 points: past the pixel limit before rendering", huge, 13},
        {"encrypted, no password", encrypted, 8},
        {"cut after 200 bytes: no page tree", noPages, 4},
        {"every seventh byte flipped", garbage, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        QxTestStdoutCapture quiet;  // poppler's complaints go to the logger
        const int32_t code = qxTestCodeOf(
            [&] { QxPDFImage::qxGetInstance()->qxLoadImage(c.bytes.data(), static_cast<int32_t>(c.bytes.size())); },
            &message);
        quiet.qxTake();
        EXPECT_EQ(code, c.code) << message;
    }
}

TEST(PdfImage, ResolutionMustBePositive) {
    EXPECT_QX_CODE(renderAt(qxTestFixture("one.pdf"), 1, 0.0, false), 7);
    EXPECT_QX_CODE(renderAt(qxTestFixture("one.pdf"), 1, NAN, false), 7);
}

}  // namespace
