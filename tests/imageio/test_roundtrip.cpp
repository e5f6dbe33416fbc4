// Every registered format handler that saves: save then load gives the
// same pixels (within a tolerance for lossy formats), loading from a file
// and from memory agree, and a path that cannot be created is refused.
// The handlers come from the factory, so a new format is covered as soon as
// it is registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "qxtesthelpers.h"

namespace {

// The built-in handlers, taken before main runs: other tests of this
// program register toy handlers later, which are not the subject here.
const std::vector<QxBaseImage*> kBuiltinHandlers = QxImageFactory::qxGetInstance()->qxGetImageObjects();

// Depths a handler documents it does not save, by handler name; saving
// them must end in a QxException. Handlers that save nothing list 1, 8, 24.
const std::set<std::pair<std::string, int32_t>> kUnsavedDepths = {
    {"PDF", 1},  {"PDF", 8},  {"PDF", 24},  {"JPEG2000", 1}, {"JPEG2000", 8}, {"JPEG2000", 24},
    {"WebP", 1}, {"WebP", 8}, {"WebP", 24}};

// Depths a format stores in a reduced form by definition: PBM holds bits (a
// grey or colour page is binarized), GIF at most 256 colours (a richer page
// is quantized). Their first load is the reduced page; saving that again
// must give it back exactly.
const std::set<std::pair<std::string, int32_t>> kReducing = {{"PBM", 8}, {"PBM", 24}, {"GIF", 24}};

// Lossy formats: the largest mean and single absolute difference per byte
// of the pixels as RGB. Every other handler must give back the exact pixels.
struct Tolerance {
    double mean;
    int32_t max;
};
const std::map<std::string, Tolerance> kLossy = {{"Jpeg", {2.0, 16}}};

constexpr int32_t kWidth = 37;  // odd sizes exercise row padding
constexpr int32_t kHeight = 23;

QxImage patternImage(int32_t depth) {
    if (depth == 1) {
        // 8 x 8 blocks, so a block-based lossy coder keeps their insides.
        QxImage image(kWidth, kHeight, 1);
        unsigned char* data = image.qxGetData();
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                if (((x / 8) + (y / 8)) % 2 == 0) data[y * image.qxGetRowBytes() + x / 8] &= ~(0x80 >> (x % 8));
            }
        }
        return image;
    }
    const int32_t components = depth / 8;
    const Bytes pixels = qxTestPattern(kWidth, kHeight, components);
    QxImage image(kWidth, kHeight, depth);
    for (int32_t y = 0; y < kHeight; ++y) {
        std::copy_n(pixels.data() + static_cast<size_t>(y) * kWidth * components, kWidth * components,
                    image.qxGetData() + static_cast<size_t>(y) * image.qxGetRowBytes());
    }
    return image;
}

// The pixels as R, G, B bytes whatever the depth (1-bit as 0 and 255), so a
// format that stores grey as colour or bits as grey compares alike.
Bytes rgbOf(const QxImage& image) {
    Bytes rgb;
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* row = image.qxGetData() + static_cast<size_t>(y) * image.qxGetRowBytes();
        for (int32_t x = 0; x < image.qxGetWidth(); ++x) {
            switch (image.qxGetDepth()) {
                case 1: rgb.insert(rgb.end(), 3, (row[x / 8] & (0x80 >> (x % 8))) != 0 ? 255 : 0); break;
                case 8: rgb.insert(rgb.end(), 3, row[x]); break;
                default: rgb.insert(rgb.end(), row + 3 * x, row + 3 * x + 3); break;
            }
        }
    }
    return rgb;
}

void expectSamePixels(const Bytes& saved, const Bytes& loaded, const std::string& name) {
    ASSERT_EQ(saved.size(), loaded.size());
    const auto lossy = kLossy.find(name);
    if (lossy == kLossy.end()) {
        EXPECT_TRUE(saved == loaded) << "lossless round trip changed pixels";
        return;
    }
    double total = 0;
    int32_t worst = 0;
    for (size_t i = 0; i < saved.size(); ++i) {
        const int32_t d = std::abs(saved[i] - loaded[i]);
        total += d;
        worst = std::max(worst, d);
    }
    EXPECT_LE(total / saved.size(), lossy->second.mean);
    EXPECT_LE(worst, lossy->second.max);
}

std::string firstExtension(const QxBaseImage& handler) {
    std::vector<std::string> tokens;
    qxTokenize(handler.qxGetExtensions(), tokens, ",");
    return tokens.empty() ? std::string("img") : tokens.front();
}

TEST(RoundTrip, EveryHandlerGivesBackWhatItSaved) {
    ASSERT_FALSE(kBuiltinHandlers.empty());
    const std::string dir = qxTestScratchDir();
    for (const QxBaseImage* handler : kBuiltinHandlers) {
        const std::string name = handler->qxGetName();
        for (int32_t depth : {1, 8, 24}) {
            SCOPED_TRACE(name + " depth " + std::to_string(depth));
            const QxImage image = patternImage(depth);
            const std::string path = dir + name + std::to_string(depth) + "." + firstExtension(*handler);
            const int32_t code = qxTestCodeOf([&] { handler->qxSaveImage(path.c_str(), image); });
            if (kUnsavedDepths.count({name, depth}) != 0) {
                EXPECT_NE(code, -1) << "a depth the handler does not save must be refused";
                continue;
            }
            ASSERT_EQ(code, -1) << "saving failed";

            const QxImage fromFile = handler->qxLoadImage(path.c_str());
            const Bytes bytes = qxTestReadFile(path);
            const QxImage fromMemory = handler->qxLoadImage(bytes.data(), static_cast<int32_t>(bytes.size()));
            EXPECT_EQ(fromFile.qxGetWidth(), kWidth);
            EXPECT_EQ(fromFile.qxGetHeight(), kHeight);
            EXPECT_EQ(fromFile.qxGetDepth(), fromMemory.qxGetDepth());
            EXPECT_TRUE(rgbOf(fromFile) == rgbOf(fromMemory)) << "file and memory loads differ";
            if (kReducing.count({name, depth}) == 0) {
                expectSamePixels(rgbOf(image), rgbOf(fromFile), name);
                continue;
            }
            const std::string again = dir + name + std::to_string(depth) + "b." + firstExtension(*handler);
            handler->qxSaveImage(again.c_str(), fromFile);
            EXPECT_TRUE(rgbOf(fromFile) == rgbOf(handler->qxLoadImage(again.c_str())))
                << "the reduced page did not survive a second round trip";
        }
    }
}

// Each format keeps the resolution in its own unit: BMP and PNG store
// pixels per metre (96 dpi is 3780), JPEG and TIFF dots per inch; GIF and
// the PNM formats store none, so their loads say the resolution is unknown.
// An image without a known resolution never gains one through a save.
TEST(RoundTrip, ResolutionsSurviveInEveryFormatThatStoresThem) {
    const std::map<std::string, bool> storesResolution = {{"PPM", false}, {"Jpeg", true}, {"BMP", true},
                                                          {"TIFF", true}, {"GIF", false}, {"PNG", true},
                                                          {"PBM", false}};
    const std::string dir = qxTestScratchDir();
    for (const QxBaseImage* handler : kBuiltinHandlers) {
        const auto stores = storesResolution.find(handler->qxGetName());
        if (stores == storesResolution.end()) continue;
        for (const float dpi : {300.0f, 96.0f, 72.0f}) {
            SCOPED_TRACE(handler->qxGetName() + " " + std::to_string(dpi));
            QxImage image = patternImage(8);
            image.qxSetXResolution(dpi);
            image.qxSetYResolution(dpi / 2);
            const std::string path = dir + "res." + firstExtension(*handler);
            handler->qxSaveImage(path.c_str(), image);
            const QxImage back = handler->qxLoadImage(path.c_str());
            EXPECT_EQ(back.qxIsResolutionKnown(), stores->second);
            if (stores->second) {
                EXPECT_TRUE(back.qxIsResolutionInInches());
                EXPECT_EQ(back.qxGetXResolution(), dpi);
                EXPECT_EQ(back.qxGetYResolution(), dpi / 2);
            }

            image.qxSetResolutionKnown(false);
            handler->qxSaveImage(path.c_str(), image);
            QxImage unknown = handler->qxLoadImage(path.c_str());
            EXPECT_FALSE(unknown.qxIsResolutionKnown()) << "a resolution was invented";
            EXPECT_FALSE(QxImage(unknown).qxIsResolutionKnown()) << "copies carry the flag";
            QxImage moved;
            moved = std::move(unknown);
            EXPECT_FALSE(moved.qxIsResolutionKnown()) << "moves carry the flag";
        }
    }
}

TEST(RoundTrip, SavingWhereNoFileCanBeCreatedThrows) {
    const std::string dir = qxTestScratchDir();
    const QxImage image = patternImage(24);
    for (const QxBaseImage* handler : kBuiltinHandlers) {
        SCOPED_TRACE(handler->qxGetName());
        const std::string path = dir + "no/such/folder/out." + firstExtension(*handler);
        QxTestStdoutCapture capture;  // handlers may log the failure
        EXPECT_NE(qxTestCodeOf([&] { handler->qxSaveImage(path.c_str(), image); }), -1);
    }
}

}  // namespace
