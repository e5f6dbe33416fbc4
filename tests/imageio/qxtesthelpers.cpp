/*
 * Provides the plumbing shared by the image I/O tests. It creates scratch directories and reads,
 * writes and lists files, and captures stdout while the logger runs at level 2. It also encodes
 * and decodes JPEG fixtures with libjpeg entirely in memory. The encoder can force a hand-built
 * progressive scan script for one grey component, which manyScans generates.
 */
#include "qxtesthelpers.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "image/qxlogger.h"

std::string qxTestScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer
    // rather than the string's own data.
    std::string pattern = ::testing::TempDir() + "qximageio_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // On failure the test is marked failed and the unexpanded pattern comes back.
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return std::string(name.data()) + "/";
}

void qxTestWriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes qxTestReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> qxTestListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    // Sorted because readdir's order is unspecified; a directory that cannot be opened gives an
    // empty list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
// A valid progressive script of `count` scans for one component: the DC
// scan, then each AC coefficient alone, first at the deepest point
// transform and then refined bit by bit.
std::vector<jpeg_scan_info> manyScans(int count) {
    constexpr int kDeepest = 10;  // libjpeg's largest Al for 8-bit samples
    std::vector<jpeg_scan_info> scans;
    // Scan of the DC coefficient alone for component 0, with no successive approximation.
    scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64 && static_cast<int>(scans.size()) < count; ++k) {
        // Each AC coefficient takes 11 scans: a first pass at Al 10, then refinements Ah = Al + 1
        // down to Al 0. With count 13 the script is the DC scan, 11 scans of coefficient 1 and the
        // first scan of coefficient 2. At most 1 + 63 * 11 = 694 scans are produced, whatever the
        // count.
        for (int al = kDeepest; al >= 0 && static_cast<int>(scans.size()) < count; --al) {
            const int ah = al == kDeepest ? 0 : al + 1;
            scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, ah, al});
        }
    }
    return scans;
}
}  // namespace

QxTestStdoutCapture::QxTestStdoutCapture() {
    // Flushes first so output buffered before the capture is not attributed to it.
    std::fflush(stdout);
    QxLogger::qxGetInstance()->qxSetLogLevel(2);
    ::testing::internal::CaptureStdout();
}

QxTestStdoutCapture::~QxTestStdoutCapture() {
    // Ends a capture left open, so gtest's stdout redirection never outlives the object; qxTake
    // clears `active`, which keeps the captured text from being fetched twice.
    if (active) qxTake();
}

std::string QxTestStdoutCapture::qxTake() {
    std::fflush(stdout);
    active = false;
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The logger returns to level 3 whatever level it had before the capture.
    QxLogger::qxGetInstance()->qxSetLogLevel(3);
    return printed;
}

Bytes qxTestEncodeJpeg(const Bytes& pixels, const QxTestJpegOptions& options) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // With libjpeg's standard error manager a fatal error exits the process instead of returning
    // here.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(options.width);
    cinfo.image_height = static_cast<JDIMENSION>(options.height);
    cinfo.input_components = options.components;
    // The input colour space must be set before jpeg_set_defaults, which bases its choices on it.
    // The density fields come after it, because it resets them.
    cinfo.in_color_space = options.components == 1   ? JCS_GRAYSCALE
                           : options.components == 3 ? JCS_RGB
                           : options.components == 4 ? JCS_CMYK
                                                  : JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = static_cast<UINT8>(options.densityUnit);
    cinfo.X_density = static_cast<UINT16>(options.xDensity);
    cinfo.Y_density = static_cast<UINT16>(options.yDensity);
    // TRUE forces baseline-compatible quantisation tables.
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = options.restartRows;
    const std::vector<jpeg_scan_info> script = manyScans(options.scans);
    // A custom script replaces the one jpeg_simple_progression set up. `script` is declared
    // outside this block, so it lives until compression is finished.
    if (options.scans > 0) {
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Markers can only be written between jpeg_start_compress and the first scanline; the APP1
    // payload is filled with 0x5A bytes.
    if (options.app1Bytes > 0) {
        const Bytes app1(static_cast<size_t>(options.app1Bytes), 0x5A);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    const size_t rowBytes = static_cast<size_t>(options.width) * static_cast<size_t>(options.components);
    // Rows are fed one at a time from the top, each width x components bytes with no padding.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated the output buffer, so it is copied out and released with free.
    Bytes result(out, out + outSize);
    std::free(out);
    return result;
}

Bytes qxTestPattern(int width, int height, int components) {
    Bytes pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(components));
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // Channel 0 ramps across x and channel 1 down y, from 40 up to just under 200; the
                // rest are constant at 60 + 40c (140 for c 2, 180 for c 3). With width 16, pixel x
                // 8 gets 40 + 1280 / 16 = 120.
                const int value = c == 0 ? 40 + 160 * x / width : c == 1 ? 40 + 160 * y / height : 60 + 40 * c;
                pixels[i++] = static_cast<unsigned char>(value);
            }
        }
    }
    return pixels;
}

Bytes qxTestDecodeJpeg(const Bytes& jpeg, int* width, int* height, int* components) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Output size and component count are known only after jpeg_start_decompress, so the buffer is
    // sized afterwards.
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    *components = cinfo.output_components;
    const size_t rowBytes = static_cast<size_t>(*width) * static_cast<size_t>(*components);
    Bytes pixels(rowBytes * static_cast<size_t>(*height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + cinfo.output_scanline * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}
