// The batch reads each file once and decodes it from memory, with colour
// JPEG rows brought to grey as they arrive. Its histograms (and damage
// flags) must equal those of the plain pipeline: load by path in colour,
// convert to grey, resize, count.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "features/qxlbpbatch.h"
#include "features/qxlbpextractor.h"
#include "image/qxexception.h"
#include "image/qximage.h"
#include "tests/qxtestsupport.h"

namespace {

struct Outcome {
    bool failed = false;
    bool damaged = false;
    std::vector<int32_t> histogram;
};

Outcome plainPipeline(const std::string& path) {
    Outcome out;
    try {
        QxImage image(path.c_str());
        out.damaged = image.qxGetWarning();
        if (image.qxGetDepth() == 24) image = QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        if (image.qxGetDepth() == 1) image = QxBitsPerPixelConverter::qxBinary2Gray(image);
        QxLBPExtractor extractor;
        out.histogram = extractor.qxComputeHistogram(image.qxResizeImage(64, 64));
    } catch (const QxException&) {
        out.failed = true;
    }
    return out;
}

Outcome batchPipeline(const std::string& path) {
    Outcome out;
    try {
        out.histogram = QxLBPBatch::qxImageFeature(path, 64, &out.damaged);
    } catch (const QxException&) {
        out.failed = true;
    }
    return out;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
        }
        closedir(d);
    }
    return files;
}

void expectSameOutcome(const std::string& path) {
    const Outcome plain = plainPipeline(path);
    const Outcome batch = batchPipeline(path);
    EXPECT_EQ(batch.failed, plain.failed) << path;
    EXPECT_EQ(batch.damaged, plain.damaged) << path;
    EXPECT_EQ(batch.histogram, plain.histogram) << path;
}

TEST(LbpBatchLoad, SamplesAndFixturesEqualThePlainPipeline) {
    for (const char* dir : {"/samples", "/tests/features/data"}) {
        for (const std::string& path : filesIn(std::string(QX_PROJECT_ROOT) + dir)) expectSameOutcome(path);
    }
}

TEST(LbpBatchLoad, EveryPeerFileEqualsThePlainPipeline) {
    QX_SKIP_WITHOUT_TESTDATA(root, "");
    root.pop_back();  // the folder itself, without the "/" the macro adds
    int checked = 0;
    for (const char* sub : {"bmp", "gif", "png", "pnm", "tiff"}) {
        for (const std::string& folder : {root + "/" + sub}) {
            for (const std::string& path : filesIn(folder)) {
                expectSameOutcome(path);
                ++checked;
            }
            // One level of sub-folders (the sets keep their groups apart).
            for (const std::string& inner : filesIn(folder)) {
                for (const std::string& path : filesIn(inner)) {
                    expectSameOutcome(path);
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
