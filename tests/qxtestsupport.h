#ifndef QX_TESTS_QXTESTSUPPORT_H
#define QX_TESTS_QXTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "image/qxexception.h"
#include "image/qximage.h"

/// Expects `statement` to throw QxException with `code`.
#define EXPECT_QX_CODE(statement, code)                                  \
    do {                                                                 \
        try {                                                            \
            statement;                                                   \
            ADD_FAILURE() << "no exception from " #statement;            \
        } catch (const QxException& e) {                                 \
            EXPECT_EQ(e.qxGetCode(), (code)) << e.what();                \
        }                                                                \
    } while (0)

/// A grey image whose bytes are given row by row.
inline QxImage qxTestGrey(int32_t w, int32_t h, std::initializer_list<int> bytes) {
    QxImage img(w, h, 8);
    int32_t i = 0;
    for (int b : bytes) img.qxGetData()[i++] = static_cast<unsigned char>(b);
    return img;
}

/// The 1-bit pixel at (x, y): true when set (white).
inline bool qxTestBit(const QxImage& img, int32_t x, int32_t y) {
    return (img.qxGetData()[y * img.qxGetRowBytes() + x / 8] & (0x80 >> (x % 8))) != 0;
}

/// The folder of peer test data (public images made by other tools):
/// $QX_TESTDATA when set, else shared/testdata beside the project root.
/// Empty when neither exists; tests then skip with QX_SKIP_WITHOUT_TESTDATA.
inline std::string qxTestDataRoot() {
    std::string root;
    if (const char* env = std::getenv("QX_TESTDATA"); env != nullptr && *env != '\0') {
        root = env;
    } else {
#ifdef QX_PROJECT_ROOT
        root = std::string(QX_PROJECT_ROOT) + "/../shared/testdata";
#endif
    }
    struct stat st {};
    if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    return root;
}

/// `dir` = the peer test data folder `sub` (e.g. "bmp"), or skips the test
/// with a message when the peer data is not there.
#define QX_SKIP_WITHOUT_TESTDATA(dir, sub)                                             \
    std::string dir = qxTestDataRoot();                                                \
    if (dir.empty()) GTEST_SKIP() << "peer test data not found (set QX_TESTDATA)";     \
    dir += "/" sub

#endif
