// The format registry: registration order, handler choice by extension and
// by content, forced handlers and their fallback, saving by extension, pages.
//
// The registry is process-wide. The test handlers below are registered once
// per process by every test of this file (so each test sees the same
// registry whether the tests run together or one per process); they accept
// only their own "QXT1" content and so change no other choice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <sstream>

#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxjpgimage.h"
#include "qxtesthelpers.h"

namespace {
const char* const kQxModule = "test_factory";

// The built-in handlers in the order they must be asked; each new format
// handler adds its name at its place.
const std::vector<std::string> kBuiltinOrder = {"PPM", "Jpeg", "BMP", "TIFF", "GIF", "PNG", "PBM", "PDF", "JPEG2000", "WebP"};

// A toy format: "QXT1", width, height (one byte each), then grey pixels.
class TestFormat : public QxBaseImage {
public:
    TestFormat(const char* name, const char* extensions, int32_t priority)
        : QxBaseImage(name, extensions, priority) {}

    bool qxSupportImageFile(const char* path) const override {
        const Bytes bytes = readOrThrow(path);
        return qxSupportImageFile(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override {
        return buffer != nullptr && count >= 4 && std::memcmp(buffer, "QXT1", 4) == 0;
    }
    void qxSaveImage(const char* path, const QxImage& image) const override {
        const size_t pixels = static_cast<size_t>(image.qxGetWidth() * image.qxGetHeight());
        Bytes bytes(6 + pixels);
        std::memcpy(bytes.data(), "QXT1", 4);
        bytes[4] = static_cast<unsigned char>(image.qxGetWidth());
        bytes[5] = static_cast<unsigned char>(image.qxGetHeight());
        std::memcpy(bytes.data() + 6, image.qxGetData(), pixels);
        qxTestWriteFile(path, bytes);
    }
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override {
        if (!qxSupportImageFile(buffer, count) || count < 6 || count < 6 + buffer[4] * buffer[5]) {
            QX_THROW(4, "<TestFormat::qxLoadImage()> Unknow File Format");
        }
        QxImage image(buffer[4], buffer[5], 8);
        std::memcpy(image.qxGetData(), buffer + 6, static_cast<size_t>(buffer[4] * buffer[5]));
        return image;
    }
    QxImage qxLoadImage(const char* path) const override {
        const Bytes bytes = readOrThrow(path);
        return qxLoadImage(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    int32_t qxGetTotalPages(const char*) const override { return 1; }
    int32_t qxGetTotalPages(const unsigned char*, int32_t) const override { return 1; }
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override {
        checkPage(page);
        return qxLoadImage(buffer, count);
    }
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override {
        checkPage(page);
        return qxLoadImage(path);
    }

private:
    static Bytes readOrThrow(const char* path) {
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr) QX_THROW(2, "<TestFormat::qxSupportImageFile()> Can't open file");
        Bytes bytes;
        unsigned char chunk[256];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
        return bytes;
    }
    static void checkPage(int32_t page) {
        std::string message;
        if (const int32_t code = qxCheckSinglePage("TestFormat", page, 1, message)) QX_THROW(code, message);
    }
};

// A handler that fails every load and save; its buffer probe answers `accepts`.
class FailingFormat : public TestFormat {
public:
    explicit FailingFormat(bool accepts_) : TestFormat("Failing", "fail", 9), accepts(accepts_) {}
    bool qxSupportImageFile(const unsigned char*, int32_t) const override { return accepts; }
    void qxSaveImage(const char*, const QxImage&) const override { QX_THROW(4, "Failing cannot save"); }
    QxImage qxLoadImage(const unsigned char*, int32_t) const override { QX_THROW(4, "Failing cannot load"); }
    QxImage qxLoadImage(const char*) const override { QX_THROW(4, "Failing cannot load"); }

private:
    bool accepts;
};

// A handler that gets halfway through writing its file and then fails.
class HalfWriter : public TestFormat {
public:
    HalfWriter() : TestFormat("HalfWriter", "half", 9) {}
    void qxSaveImage(const char* path, const QxImage&) const override {
        qxTestWriteFile(path, Bytes{'Q', 'X', 'T', '1'});
        QX_THROW(4, "HalfWriter ran out of space");
    }
};

TestFormat early("QXT", "QXT", 4);  // upper case on purpose: stored lower
TestFormat late("Late", "late", 6);

// Registers the two test handlers once; returns what registration printed.
const std::string& registerTestHandlers() {
    static const std::string printed = [] {
        QxImageFactory* factory = QxImageFactory::qxGetInstance();
        ::testing::internal::CaptureStdout();
        factory->qxRegisterImageType(&early);
        factory->qxRegisterImageType(&late);
        return ::testing::internal::GetCapturedStdout();
    }();
    return printed;
}

Bytes qxtBytes(unsigned char w, unsigned char h) {
    Bytes bytes = {'Q', 'X', 'T', '1', w, h};
    for (int i = 0; i < w * h; ++i) bytes.push_back(static_cast<unsigned char>(i * 10));
    return bytes;
}

Bytes jpegBytes() { return qxTestEncodeJpeg(qxTestPattern(8, 8, 1), QxTestJpegOptions{8, 8, 1}); }

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestHandlers();
        dir = qxTestScratchDir();
    }
    std::string write(const std::string& name, const Bytes& bytes) const {
        qxTestWriteFile(dir + name, bytes);
        return dir + name;
    }
    QxImageFactory* factory = QxImageFactory::qxGetInstance();
    std::string dir;
};

std::vector<std::string> listedNames() {
    QxTestStdoutCapture capture;
    QxImageFactory::qxGetInstance()->qxPrintSupportedImageTypes();
    std::istringstream lines(capture.qxTake());
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Name = ", 0) == 0) names.push_back(line.substr(7, line.find(',') - 7));
    }
    return names;
}

TEST_F(FactoryTest, RegistrationOrderAndPriorities) {
    // Priority 4 goes before the first built-in handler and says so; 6 is appended quietly.
    EXPECT_EQ(registerTestHandlers(), "QXT 4\n" + kBuiltinOrder.front() + " * 5\n");
    std::vector<std::string> expected = {"QXT"};
    expected.insert(expected.end(), kBuiltinOrder.begin(), kBuiltinOrder.end());
    expected.push_back("Late");
    EXPECT_EQ(listedNames(), expected);
}

// Run alone (one process per test under ctest) this builds the handler
// before the factory; the fixture's tests build the factory first.
TEST(Startup, HandlerBeforeFactory) {
    QxJPGImage* handler = QxJPGImage::qxGetInstance();
    const Bytes jpeg = jpegBytes();
    EXPECT_EQ(QxImageFactory::qxGetInstance()->qxFindImageObject(jpeg.data(), static_cast<int32_t>(jpeg.size())),
              handler);
    EXPECT_EQ(QxJPGImage::qxGetInstance(), handler);
}

TEST(Tokenize, SplitsAtAnyDelimiterAndSkipsEmptyRuns) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    for (const Case& c : {Case{"jpeg,jpg", {"jpeg", "jpg"}}, Case{",a,,b,", {"a", "b"}}, Case{",,,", {}},
                          Case{"", {}}, Case{"a;b,c", {"a", "b", "c"}}}) {
        std::vector<std::string> tokens = {"kept"};
        qxTokenize(c.text, tokens, ",;");
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << c.text;
    }
}

TEST(Handlers, ExtensionsAreMatchedCaseInsensitivelyAndWhole) {
    const QxJPGImage* jpeg = QxJPGImage::qxGetInstance();
    EXPECT_EQ(jpeg->qxGetName(), "Jpeg");
    EXPECT_EQ(jpeg->qxGetExtensions(), "jpeg,jpg");
    EXPECT_EQ(jpeg->qxGetPriority(), 5);
    for (const char* yes : {"jpg", "JPG", "jpeg", "JpEg"}) EXPECT_TRUE(jpeg->qxSupportExtension(yes)) << yes;
    for (const char* no : {"jp", "jpgx", "tif", "", "jpeg,jpg"}) EXPECT_FALSE(jpeg->qxSupportExtension(no)) << no;
    EXPECT_EQ(early.qxGetExtensions(), "qxt");
}

TEST_F(FactoryTest, ChoosesByExtensionThenByContent) {
    // Content wins over a misleading extension: the JPEG probe refuses.
    const std::string misnamed = write("photo.jpg", qxtBytes(3, 2));
    EXPECT_EQ(factory->qxFindImageObject(misnamed.c_str()), &early);
    EXPECT_EQ(QxImage(misnamed.c_str()).qxGetWidth(), 3);

    const std::string jpegNamedQxt = write("photo.qxt", jpegBytes());
    EXPECT_EQ(factory->qxFindImageObject(jpegNamedQxt.c_str()), QxJPGImage::qxGetInstance());

    // The extension is looked up as written: an upper-case one is not in the
    // map, and the content scan still finds the handler.
    const std::string upper = write("photo.JPG", jpegBytes());
    EXPECT_EQ(factory->qxFindImageObject(upper.c_str()), QxJPGImage::qxGetInstance());
    EXPECT_EQ(QxImage(upper.c_str()).qxGetDepth(), 8);
}

TEST_F(FactoryTest, LoadingLogsTheChosenHandler) {
    const std::string path = write("a.jpg", jpegBytes());
    QxTestStdoutCapture capture;
    QxImage image(path.c_str());
    EXPECT_NE(capture.qxTake().find("loading image with Jpeg"), std::string::npos);
    EXPECT_EQ(image.qxGetWidth(), 8);
}

TEST_F(FactoryTest, UnrecognisedOrUnopenableInputs) {
    const std::string pgm = write("grey.pgm", {'P', '5', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0});
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(pgm.c_str()); }, &message), 11);
    EXPECT_NE(message.find("<QxImageFactory::qxLoadImage()> Unsupported file format " + pgm), std::string::npos);

    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(text.data(), 5); }, &message), 11);
    EXPECT_NE(message.find("<QxImageFactory::qxLoadImage()> Unsupported image buffer"), std::string::npos);

    // A missing file ends in the exception of the first probe asked: the
    // extension's handler, else the first in order.
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image((dir + "missing.jpg").c_str()); }, &message), 2);
    EXPECT_NE(message.find("QxJPGImage::qxSupportImageFile()"), std::string::npos);
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image((dir + "missing.xyz").c_str()); }, &message), 2);
    EXPECT_NE(message.find("TestFormat::qxSupportImageFile()"), std::string::npos);

    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(static_cast<const char*>(nullptr)); }), 2);
}

TEST_F(FactoryTest, ForcedHandlerOnPathIsUsedWithoutItsProbeOrFallsBack) {
    // Forced JPEG reads a JPEG that the extension would send elsewhere.
    const std::string path = write("picture.qxt", jpegBytes());
    EXPECT_EQ(QxImage(path.c_str(), QxJPGImage::qxGetInstance()).qxGetWidth(), 8);

    FailingFormat failing(true);
    QxTestStdoutCapture capture;
    QxImage image(path.c_str(), &failing);
    const std::string log = capture.qxTake();
    EXPECT_EQ(image.qxGetWidth(), 8);
    for (const char* piece : {"Over riding image type..Using ", "Failing", "Error loading image : ",
                              "Failing cannot load", "Will try other image objects to load image",
                              "loading image with Jpeg"}) {
        EXPECT_NE(log.find(piece), std::string::npos) << piece;
    }
}

TEST_F(FactoryTest, ForcedHandlerOnBufferNeedsItsProbe) {
    const Bytes qxt = qxtBytes(2, 2);
    FailingFormat refusing(false);
    FailingFormat throwing(true);

    QxTestStdoutCapture capture;
    EXPECT_EQ(QxImage(qxt.data(), static_cast<int32_t>(qxt.size()), &refusing).qxGetWidth(), 2);
    std::string log = capture.qxTake();
    EXPECT_NE(log.find("Over riding image type..Using "), std::string::npos);
    EXPECT_EQ(log.find("Error loading image"), std::string::npos) << "a refusing probe falls back silently";

    QxTestStdoutCapture second;
    EXPECT_EQ(QxImage(qxt.data(), static_cast<int32_t>(qxt.size()), &throwing).qxGetWidth(), 2);
    log = second.qxTake();
    EXPECT_NE(log.find("Error loading image : "), std::string::npos);
    EXPECT_EQ(log.find("loading image with"), std::string::npos) << "the buffer path names no handler";

    // A broken buffer of a recognised format propagates the handler's error.
    const Bytes truncated = {'Q', 'X', 'T', '1', 9, 9};
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(truncated.data(), 6); }), 4);
}

TEST_F(FactoryTest, SavingChoosesByExtensionOnly) {
    QxImage image(4, 3, 8);
    const std::string jpg = dir + "out.JPG";
    image.qxSaveImage(jpg.c_str());
    EXPECT_TRUE(QxJPGImage::qxGetInstance()->qxSupportImageFile(jpg.c_str()));

    const std::string qxt = dir + "out.qxt";
    image.qxSaveImage(qxt.c_str());
    EXPECT_EQ(qxTestReadFile(qxt).size(), 6u + 12u);

    struct Case {
        std::string path;
        std::string tail;
    };
    for (const Case& c : {Case{dir + "out", dir + "out"}, Case{dir + "a.b/c", "b/c"}, Case{dir + "x.xyz", "xyz"}}) {
        std::string message;
        EXPECT_EQ(qxTestCodeOf([&] { image.qxSaveImage(c.path.c_str()); }, &message), 11) << c.path;
        EXPECT_NE(message.find("<QxImageFactory::qxSaveImage()> Unsupported file format " + c.tail),
                  std::string::npos)
            << message;
    }

    FailingFormat failing(true);
    const std::string fallback = dir + "fallback.jpg";
    QxTestStdoutCapture capture;
    image.qxSaveImage(fallback.c_str(), &failing);
    EXPECT_NE(capture.qxTake().find("Error saving image : "), std::string::npos);
    EXPECT_TRUE(QxJPGImage::qxGetInstance()->qxSupportImageFile(fallback.c_str()));

    EXPECT_EQ(qxTestCodeOf([&] { QxImage().qxSaveImage(jpg.c_str()); }), 5);
}

// Saving goes through a temporary file beside the target: whatever fails,
// the file that was there stays as it was and nothing else is left behind.
TEST_F(FactoryTest, FailedSaveNeverDestroysTheFileItReplaces) {
    const QxImage image(2, 2, 8);
    const Bytes original = {'k', 'e', 'e', 'p'};
    const std::string xyz = write("page.xyz", original);
    const HalfWriter half;
    QxTestStdoutCapture quiet;
    EXPECT_EQ(qxTestCodeOf([&] { image.qxSaveImage(xyz.c_str(), const_cast<HalfWriter*>(&half)); }), 11);
    EXPECT_EQ(qxTestReadFile(xyz), original);

    // Checked before anything is written: a folder of the target's name.
    const std::string folder = dir + "folder.qxt";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { image.qxSaveImage(folder.c_str()); }, &message), 2);
    EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
    EXPECT_EQ(qxTestListDir(dir), (std::vector<std::string>{"folder.qxt", "page.xyz"}));

    // A successful save replaces the file.
    const std::string qxt = write("page.qxt", original);
    image.qxSaveImage(qxt.c_str());
    EXPECT_EQ(qxTestReadFile(qxt).size(), 10u);
    EXPECT_EQ(qxTestListDir(dir), (std::vector<std::string>{"folder.qxt", "page.qxt", "page.xyz"}));
}

// Any name a file may have can be saved (the temporary name fits the
// file-name limit too), and a link is followed, a dangling one included:
// the link stays and the file it names gets the image.
TEST_F(FactoryTest, SaveTakesEveryLegalNameAndFollowsLinks) {
    const QxImage image(3, 2, 8);
    for (const std::size_t length : {std::size_t{244}, std::size_t{255}}) {
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        image.qxSaveImage((dir + name).c_str());
        EXPECT_EQ(QxImage((dir + name).c_str()).qxGetWidth(), 3) << length;
        EXPECT_EQ(qxTestListDir(dir), std::vector<std::string>{name}) << length;
        ASSERT_EQ(::unlink((dir + name).c_str()), 0);
    }

    write("real.bmp", {'o', 'l', 'd'});
    ::mkdir((dir + "sub").c_str(), 0755);
    struct Link {
        const char* name;
        const char* pointsTo;  // relative to the link's folder
        const char* file;      // the file that must get the image
    };
    for (const Link& l : {Link{"link.bmp", "real.bmp", "real.bmp"}, Link{"dangling.bmp", "absent.bmp", "absent.bmp"},
                          Link{"sub/up.bmp", "../chain.bmp", "real.bmp"}, Link{"chain.bmp", "link.bmp", ""}}) {
        ASSERT_EQ(::symlink(l.pointsTo, (dir + l.name).c_str()), 0) << l.name;
    }
    for (const Link& l : {Link{"link.bmp", "", "real.bmp"}, Link{"dangling.bmp", "", "absent.bmp"},
                          Link{"sub/up.bmp", "", "real.bmp"}}) {
        ASSERT_EQ(::unlink((dir + l.file).c_str()) == 0 || errno == ENOENT, true);
        image.qxSaveImage((dir + l.name).c_str());
        struct stat info {};
        ASSERT_EQ(::lstat((dir + l.name).c_str(), &info), 0) << l.name;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << l.name << " is no longer a link";
        ASSERT_EQ(::lstat((dir + l.file).c_str(), &info), 0) << l.file;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << l.file;
        EXPECT_EQ(QxImage((dir + l.file).c_str()).qxGetWidth(), 3) << l.name;
    }
    EXPECT_EQ(qxTestListDir(dir), (std::vector<std::string>{"absent.bmp", "chain.bmp", "dangling.bmp", "link.bmp",
                                                             "real.bmp", "sub"}));

    // A cycle of links names no file: refused with the system's reason.
    ASSERT_EQ(::symlink("loop2.bmp", (dir + "loop1.bmp").c_str()), 0);
    ASSERT_EQ(::symlink("loop1.bmp", (dir + "loop2.bmp").c_str()), 0);
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { image.qxSaveImage((dir + "loop1.bmp").c_str()); }, &message), 2);
    EXPECT_NE(message.find(std::strerror(ELOOP)), std::string::npos) << message;
}

TEST_F(FactoryTest, PageCountsAndPages) {
    const Bytes jpeg = jpegBytes();
    const std::string jpg = write("one.jpg", jpeg);
    const std::string unknown = write("unknown.bin", {'?', '?', '?', '?'});
    EXPECT_EQ(QxImage::qxGetTotalPages(jpg.c_str()), 1);
    EXPECT_EQ(QxImage::qxGetTotalPages(jpeg.data(), static_cast<int32_t>(jpeg.size())), 1);
    EXPECT_EQ(QxImage::qxGetTotalPages(unknown.c_str()), 0);
    EXPECT_EQ(QxImage::qxGetTotalPages(jpeg.data(), 1), 0);

    EXPECT_EQ(QxImage::qxLoadImageAtPage(jpg.c_str(), 1).qxGetWidth(), 8);
    EXPECT_EQ(QxImage::qxLoadImageAtPage(jpeg.data(), static_cast<int32_t>(jpeg.size()), 1).qxGetWidth(), 8);
    std::string message;
    EXPECT_EQ(qxTestCodeOf([&] { QxImage::qxLoadImageAtPage(unknown.c_str(), 1); }, &message), 11);
    EXPECT_NE(message.find("<QxImageFactory::qxLoadImageAtPage()> Unsupported file format " + unknown),
              std::string::npos);
    EXPECT_EQ(qxTestCodeOf([&] { QxImage::qxLoadImageAtPage(jpeg.data(), 1, 1); }, &message), 11);
    EXPECT_NE(message.find("<QxImageFactory::qxLoadImageAtPage()> Unsupported image buffer"), std::string::npos);

    // The single-page rule of a handler, through the factory.
    const std::string qxt = write("page.qxt", qxtBytes(2, 2));
    EXPECT_EQ(qxTestCodeOf([&] { QxImage::qxLoadImageAtPage(qxt.c_str(), 2); }, &message), 8);
    EXPECT_NE(message.find("<TestFormat::qxLoadImageAtPage()> Image only contain 1 pages. User requesting page 2."),
              std::string::npos);
    EXPECT_EQ(qxTestCodeOf([&] { QxImage::qxLoadImageAtPage(qxt.c_str(), -1); }, &message), 15);
    EXPECT_NE(message.find("<TestFormat::qxLoadImageAtPage()> Page number can't be 0 (zero)."), std::string::npos);
}

TEST_F(FactoryTest, DirectoryIsNotAnImage) {
    const std::string sub = dir + "folder.jpg";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_EQ(qxTestCodeOf([&] { QxImage image(sub.c_str()); }), 11);
    EXPECT_EQ(QxImage::qxGetTotalPages(sub.c_str()), 0);
}

}  // namespace
