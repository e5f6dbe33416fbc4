// PPM handler: binary colour pixmaps (P6), 8- and 16-bit samples.
#include "imageio/qxppmimage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxexception.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxpnmformat.h"

namespace {
const char* const kQxModule = "qxppmimage";
const char* const kFormatError = "<QxPPMImage::qxLoadImage()> Unknow File Format";
// Loaded images get this resolution on both axes, but it is marked unknown.
constexpr float kResolution = 200.0f;
// Pixel data is read in blocks of whole rows of about this many bytes.
constexpr std::size_t kBlockBytes = std::size_t(1) << 22;

// Every format fault uses the same failure text and module name, with only the reason and line
// changing.
[[noreturn]] void formatError(const std::string& reason, int32_t line) {
    qxThrowPnmFormat(kFormatError, reason, kQxModule, line);
}

// value x 255 / maxval rounded half up, for every sample value up to maxval.
std::vector<unsigned char> scaleTable(int32_t maxval) {
    std::vector<unsigned char> table(static_cast<std::size_t>(maxval) + 1);
    const int64_t m = maxval;
    // (2 v 255 + m) / (2 m) is v x 255 / m plus one half, rounded down. For m = 2, v = 1: 512 / 4
    // = 128 (exactly 127.5 rounded up).
    for (int64_t v = 0; v <= m; ++v) table[v] = static_cast<unsigned char>((2 * v * 255 + m) / (2 * m));
    return table;
}

[[noreturn]] void sampleTooLarge(int32_t maxval, int32_t line) {
    formatError("a sample exceeds the maximum value " + std::to_string(maxval), line);
}

// Rescales 8-bit samples in place.
void scaleBytes(unsigned char* p, std::size_t n, int32_t maxval, const std::vector<unsigned char>& table) {
    unsigned char high = 0;
    // The first pass finds the largest sample so that an out-of-range one is refused before any
    // byte is rewritten. It is also needed because the table holds only maxval + 1 entries, and a
    // larger byte would index past its end.
    for (std::size_t i = 0; i < n; ++i) high = std::max(high, p[i]);
    if (high > maxval) sampleTooLarge(maxval, __LINE__);
    for (std::size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

// Big-endian 16-bit samples to scaled bytes.
void scaleWords(const unsigned char* src, unsigned char* dst, std::size_t n, int32_t maxval,
                const std::vector<unsigned char>& table) {
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t v = (src[2 * i] << 8) | src[2 * i + 1];
        // The check comes before the table lookup for the same reason. Here the table is never
        // empty, because two-byte samples mean maxval is at least 256.
        if (v > maxval) sampleTooLarge(maxval, __LINE__);
        dst[i] = table[static_cast<std::size_t>(v)];
    }
}

QxImage decode(QxPnmSource& source) {
    const int c0 = source.get();
    const int c1 = source.get();
    if (c0 != 'P' || c1 != '6') formatError("not a binary pixmap (P6)", __LINE__);
    const QxPnmHeader header = qxReadPnmHeader(source, true, kFormatError, kQxModule);
    const int32_t bytesPerSample = header.maxval < 256 ? 1 : 2;
    const std::size_t samplesPerRow = static_cast<std::size_t>(header.width) * 3;
    const std::size_t fileRowBytes = samplesPerRow * bytesPerSample;
    // When the size is known, truncated data is refused before the image is allocated. A stream of
    // unknown size (-1) skips this check and fails later, at the short read.
    const int64_t available = source.remaining();
    if (available >= 0 && static_cast<uint64_t>(available) < static_cast<uint64_t>(fileRowBytes) * header.height) {
        formatError("pixel data is shorter than the header announces", __LINE__);
    }

    QxImage image = QxImage::qxCreateForOverwrite(header.width, header.height, 24);
    image.qxSetHead(header.width, header.height, 24, kResolution, kResolution, true);
    image.qxSetResolutionKnown(false);  // PPM stores none; 200 is the default
    // For example, a width of 1000 with 8-bit samples gives 3000-byte rows and 1398 rows per
    // block. A row longer than the block still reads one row at a time.
    const std::size_t rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / fileRowBytes);
    std::vector<unsigned char> words(bytesPerSample == 2 ? rowsPerBlock * fileRowBytes : 0);
    // maxval 255 leaves the table empty, and the bytes are kept as read.
    const std::vector<unsigned char> table = header.maxval == 255 ? std::vector<unsigned char>() : scaleTable(header.maxval);
    for (int32_t y = 0; y < header.height;) {
        const std::size_t rows = std::min<std::size_t>(rowsPerBlock, static_cast<std::size_t>(header.height - y));
        // Reading rows x samplesPerRow bytes straight into dst relies on the image rows having no
        // padding, as qxSaveImage also assumes.
        unsigned char* dst = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        const std::size_t samples = rows * samplesPerRow;
        if (bytesPerSample == 1) {
            if (!source.read(dst, samples)) formatError("pixel data is shorter than the header announces", __LINE__);
            if (!table.empty()) scaleBytes(dst, samples, header.maxval, table);
        } else {
            if (!source.read(words.data(), samples * 2)) {
                formatError("pixel data is shorter than the header announces", __LINE__);
            }
            scaleWords(words.data(), dst, samples, header.maxval, table);
        }
        y += static_cast<int32_t>(rows);
    }
    return image;
}

}  // namespace

QxPPMImage::QxPPMImage() : QxBaseImage("PPM", "ppm", 5) {}

QxPPMImage* QxPPMImage::qxGetInstance() {
    static QxPPMImage instance;
    return &instance;
}

bool QxPPMImage::qxSupportImageFile(const char* path) const {
    // A null path is treated like a file that cannot be opened.
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(2, "<QxPPMImage::qxSupportImageFile()> Could not open incoming image");
    unsigned char magic[2];
    // A file shorter than two bytes is reported as unsupported rather than as an error.
    return std::fread(magic, 1, 2, file.get()) == 2 && qxSupportImageFile(magic, 2);
}

bool QxPPMImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    return buffer != nullptr && count >= 2 && buffer[0] == 'P' && buffer[1] == '6';
}

QxImage QxPPMImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    // A negative count reads as empty input, so decode fails at the magic number with code 4.
    QxPnmSource source(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    return decode(source);
}

QxImage QxPPMImage::qxLoadImage(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(2, "<QxPPMImage::qxLoadImage()> Could not open incoming image");
    QxPnmSource source(file.get());
    return decode(source);
}

void QxPPMImage::qxLoadImage(const char* path, QxImage& image) const { image = qxLoadImage(path); }

void QxPPMImage::qxSaveImage(const char* path, const QxImage& image) const {
    if (image.qxGetData() == nullptr) QX_THROW(5, "<QxPPMImage::qxSaveImage()> Image Data is NULL!");
    // Only images that are not 24-bit are converted; `colour` refers to the original otherwise, so
    // a 24-bit image is never copied.
    const QxImage converted = image.qxGetDepth() == 24 ? QxImage() : QxBitsPerPixelConverter::qxConvertImage(image, QX_COLOR);
    const QxImage& colour = image.qxGetDepth() == 24 ? image : converted;
    QxFilePtr file(path != nullptr ? std::fopen(path, "wb") : nullptr);
    if (file == nullptr) QX_THROW(2, "<QxPPMImage::qxSaveImage()> Could not open output image file");
    // The header always declares 255, so the 8-bit samples are written unscaled.
    bool ok = std::fprintf(file.get(), "P6\n%d %d\n255\n", colour.qxGetWidth(), colour.qxGetHeight()) > 0;
    // Rows have no padding, so the buffer is written in one piece.
    const std::size_t bytes = static_cast<std::size_t>(colour.qxGetRowBytes()) * colour.qxGetHeight();
    ok = ok && std::fwrite(colour.qxGetData(), 1, bytes, file.get()) == bytes;
    // fclose comes first in the expression so it always runs, even after a failed write; release
    // keeps QxFilePtr from closing the stream a second time.
    ok = (std::fclose(file.release()) == 0) && ok;
    if (!ok) QX_THROW(2, "<QxPPMImage::qxSaveImage()> Could not write output image file");
}

int32_t QxPPMImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxPPMImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxPPMImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    // Checks the page number before any input is read.
    qxRequireSinglePage("QxPPMImage", page, 1, kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxPPMImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxPPMImage", page, 1, kQxModule);
    return qxLoadImage(path);
}
