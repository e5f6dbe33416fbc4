/*
 * Checks how QxException builds its message from text, file and line, and how the QxLogger
 * singleton filters output by level and sends it to stdout or an appended file. The exception
 * cases show that the file path keeps only what follows its last backslash, unless that backslash
 * is the first character, and that the ":line: " separator appears only for a nonzero line. All
 * logger tests share one process-wide instance, so LoggerTest's TearDown resets it to type 2 and
 * level 3 after each test. Tests that print before changing anything expect level 3 on the
 * console.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "image/qxexception.h"
#include "image/qxlogger.h"

TEST(QxException, MessageComposition) {
    struct Case {
        const char* text;
        const char* file;
        int line;
        const char* expected;
    };
    const Case cases[] = {
        {"Out Of Bound!!", "C:\\dir\\qximage", 42, "qximage:42: Out Of Bound!!"},
        {"Out Of Bound!!", "qximage", 120, "qximage:120: Out Of Bound!!"},
        {"t", "\\qximage", 3, "\\qximage:3: t"},          // leading backslash only: kept whole
        {"Image Data is NULL!", "qximage", 0, "qximageImage Data is NULL!"},  // line 0: no separator
        {nullptr, "x", 7, "x:7: "},
        {"text", nullptr, 5, ":5: text"},
        {nullptr, nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        const QxException e(7, c.text, c.file, c.line);
        EXPECT_STREQ(e.what(), c.expected);
        EXPECT_EQ(e.qxGetMessage(), c.expected);
        EXPECT_EQ(e.qxGetCode(), 7);
    }
    // Copy construction from a temporary keeps both the code and the composed message.
    const QxException copy(QxException(5, "m", "f", 1));
    EXPECT_EQ(copy.qxGetCode(), 5);
    EXPECT_STREQ(copy.what(), "f:1: m");
}

namespace {
// Captures what the logger writes to the console during one call.
template <typename F>
std::string captureStdout(F&& f) {
    // Uses gtest's internal stdout capture, so only what f writes between the two calls is
    // returned.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    // Streams the whole file buffer into a string, so the comparisons cover every byte written,
    // newlines included.
    s << in.rdbuf();
    return s.str();
}

class LoggerTest : public testing::Test {
protected:
    // The logger is a singleton that outlives each test, so its level and type are put back to
    // console output at level 3. Otherwise a test that switched to a file or a low level would
    // change what later tests capture.
    void TearDown() override {
        QxLogger* log = QxLogger::qxGetInstance();
        log->qxSetLogType(2);
        log->qxSetLogLevel(3);
    }
};
}  // namespace

TEST_F(LoggerTest, LevelsFilterAndLevelFourNeverPrints) {
    QxLogger* log = QxLogger::qxGetInstance();
    EXPECT_EQ(log, QxLogger::qxGetInstance());
    // At level 3 a level-2 message is dropped and a level-3 message prints followed by a newline.
    EXPECT_EQ(captureStdout([&] { log->qxPrint("warn", 2); }), "");
    EXPECT_EQ(captureStdout([&] { log->qxPrint("error", 3); }), "error\n");
    log->qxSetLogLevel(0);
    // Even with the level lowered to 0, level 4 is neither enabled nor printed.
    EXPECT_FALSE(log->qxIsEnabled(4));
    EXPECT_EQ(captureStdout([&] { log->qxPrint("never", 4); }), "");
    // qxPrintf writes exactly its formatted text with no newline, while qxPrint appends one for
    // strings, ints and chars alike.
    EXPECT_EQ(captureStdout([&] { log->qxPrintf(1, "%d-%s", 5, "x"); }), "5-x");
    EXPECT_EQ(captureStdout([&] { log->qxPrint(42, 2); }), "42\n");
    EXPECT_EQ(captureStdout([&] { log->qxPrint('c', 2); }), "c\n");
}

TEST_F(LoggerTest, MissingFileNameThrowsAndKeepsType) {
    QxLogger* log = QxLogger::qxGetInstance();
    try {
        // Type 3 needs a file name; a null name throws code 2 with this text.
        log->qxSetLogType(3, nullptr);
        FAIL() << "expected code 2";
    } catch (const QxException& e) {
        EXPECT_EQ(e.qxGetCode(), 2);
        EXPECT_NE(e.qxGetMessage().find("<QxLogger::qxSetLogType()> Must provide log file name."),
                  std::string::npos);
    }
    // A level-3 print still reaching stdout shows that the failed call left the type as console.
    EXPECT_EQ(captureStdout([&] { log->qxPrint("still console", 3); }), "still console\n");
}

TEST_F(LoggerTest, FileTypeAppendsWithFileFormats) {
    const std::string first = testing::TempDir() + "qxlog_first.txt";
    const std::string second = testing::TempDir() + "qxlog_second.txt";
    // Both files are removed first because type 3 appends; leftovers from an earlier run would
    // break the exact comparisons.
    std::remove(first.c_str());
    std::remove(second.c_str());
    QxLogger* log = QxLogger::qxGetInstance();
    // Level 1 lets the level-2 prints through.
    log->qxSetLogLevel(1);
    log->qxSetLogType(3, first.c_str());
    log->qxPrint(std::string("s"), 2);
    log->qxPrint(7, 2);
    log->qxPrint(1.5f, 2);
    log->qxPrint(2.0, 2);
    log->qxPrint(static_cast<long>(-3), 2);
    log->qxPrint(static_cast<short>(9), 2);
    log->qxPrintf(2, "%s|", "fmt");
    log->qxSetLogType(2);
    log->qxSetLogType(3, second.c_str());
    log->qxPrint("only second", 3);
    log->qxSetLogType(2);
    // The expected text fixes each type's format: float as fixed with six decimals, double in
    // exponent form, long and short as plain integers. The qxPrintf output has no newline.
    EXPECT_EQ(readFile(first), "s\n7\n1.500000\n2.000000e+00\n-3\n9\nfmt|");
    // Switching to type 2 before naming the second file sends the later print only there, leaving
    // the first file unchanged.
    EXPECT_EQ(readFile(second), "only second\n");
}

TEST_F(LoggerTest, InvalidTypeReportsOnStdout) {
    QxLogger* log = QxLogger::qxGetInstance();
    // An unknown type does not throw when it is set. The next print writes this error line, with
    // the type value, to stdout in place of the message.
    log->qxSetLogType(9);
    EXPECT_EQ(captureStdout([&] { log->qxPrint("x", 3); }), "Logger error! Invalid log output type. 9\n");
}
