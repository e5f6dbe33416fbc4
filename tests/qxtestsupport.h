#ifndef QX_TESTS_QXTESTSUPPORT_H
#define QX_TESTS_QXTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

#endif
