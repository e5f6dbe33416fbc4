#ifndef QX_TESTS_IMAGEIO_QXREFERENCETOOLS_H
#define QX_TESTS_IMAGEIO_QXREFERENCETOOLS_H

// Running the reference converters of a format (the rasteriser and the
// decoders' own command-line tools) and reading the Netpbm files they write,
// so a test can compare a handler's pixels with theirs.

#include <cstdint>
#include <string>
#include <vector>

#include "image/qximage.h"

/// True when `program` is an executable on PATH.
bool qxTestHaveTool(const std::string& program);

/// Runs `command` through the shell (output silenced); true on exit 0.
bool qxTestRunTool(const std::string& command);

/// A decoded PGM (P5), PPM (P6) or PAM (P7) file: samples row by row,
/// 1 to 4 per pixel, up to 16 bits.
struct QxTestNetpbm {
    int width = 0;
    int height = 0;
    int channels = 0;
    int maxval = 0;
    std::vector<uint16_t> samples;
};

/// Reads a Netpbm file; fails the calling test (and returns an empty
/// result) when it is not one of the three kinds.
QxTestNetpbm qxTestReadNetpbm(const std::string& path);

/// The first pixel where `image` (8 or 24 bits) differs from `reference`
/// (its colour channels, 8-bit), as "x,y: ours vs theirs", or empty when
/// the sizes and every pixel agree. Columns from `ignoreFromX` and rows from
/// `ignoreFromY` on are not compared.
std::string qxTestFirstDifference(const QxImage& image, const QxTestNetpbm& reference, int ignoreFromX = -1,
                                  int ignoreFromY = -1);

/// `name` under the committed fixtures of these tests.
std::string qxTestFixture(const std::string& name);

#endif
