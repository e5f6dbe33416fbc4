#ifndef QX_TESTS_IMAGEIO_QXTESTHELPERS_H
#define QX_TESTS_IMAGEIO_QXTESTHELPERS_H

// Shared helpers of the image I/O tests: scratch files, stdout capture with
// the logger opened to level 2, and JPEG fixtures written with libjpeg.

#include <cstdint>
#include <string>
#include <vector>

#include "image/qxexception.h"

using Bytes = std::vector<unsigned char>;

/// A fresh directory under the test temp dir, unique per call.
std::string qxTestScratchDir();
void qxTestWriteFile(const std::string& path, const Bytes& bytes);
Bytes qxTestReadFile(const std::string& path);
/// The names in a directory (without "." and ".."), sorted.
std::vector<std::string> qxTestListDir(const std::string& dir);

/// Captures standard output while the logger lets level 2 through; the
/// logger is back at level 3 when the capture ends.
class QxTestStdoutCapture {
public:
    QxTestStdoutCapture();
    ~QxTestStdoutCapture();
    /// Ends the capture and returns what was printed.
    std::string qxTake();

private:
    bool active = true;
};

/// Settings of a generated JPEG.
struct QxTestJpegOptions {
    int width = 16;
    int height = 16;
    int components = 3;  // 1 grey, 2 unknown, 3 RGB, 4 CMYK
    bool progressive = false;
    int quality = 100;
    int densityUnit = 1;
    int xDensity = 72;
    int yDensity = 72;
    int app1Bytes = 0;  // an APP1 segment of this many bytes when > 0
    bool arithmetic = false;  // arithmetic instead of Huffman coding
    int restartRows = 0;      // a restart marker every this many MCU rows when > 0
    int scans = 0;            // grey only: a progressive script of this many scans when > 0
};

/// Encodes `pixels` (width x height x components bytes, rows top first).
Bytes qxTestEncodeJpeg(const Bytes& pixels, const QxTestJpegOptions& options);

/// A deterministic test pattern of width x height x components bytes whose
/// channels differ (smooth, so JPEG keeps it close).
Bytes qxTestPattern(int width, int height, int components);

/// Reference decode with libjpeg's defaults, output components as the file's.
Bytes qxTestDecodeJpeg(const Bytes& jpeg, int* width, int* height, int* components);

/// The code of the QxException `action` throws, or -1 when it throws none.
template <typename Action>
int32_t qxTestCodeOf(Action action, std::string* message = nullptr) {
    try {
        action();
    } catch (const QxException& e) {
        if (message != nullptr) *message = e.qxGetMessage();
        return e.qxGetCode();
    }
    return -1;
}

#endif
