// PBM handler: binary (P4) and plain (P1) bitmaps; saves P4.
#include "imageio/qxpbmimage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxfilebasedio.h"
#include "imageio/qxmemorybasedio.h"
#include "imageio/qxpnmformat.h"

namespace {
const char* const kQxModule = "qxpbmimage";
const char* const kFormatError = "<QxPBMImage::qxLoadImage()> Unknown File Format";
constexpr float kResolution = 200.0f;
constexpr int32_t kMagicP4 = 13392;  // "P4" read as a little-endian 16-bit value
constexpr int32_t kMagicP1 = 12624;  // "P1"

// Every format failure goes through qxThrowPnmFormat with the handler's message, module name and
// the line of the failing check.
[[noreturn]] void formatError(const std::string& reason, int32_t line) {
    qxThrowPnmFormat(kFormatError, reason, kQxModule, line);
}

// Logs a level-1 note first, then throws as formatError; used where the data runs short rather
// than being malformed.
[[noreturn]] void readFailed(const std::string& reason, int32_t line) {
    QxLogger::qxGetInstance()->qxPrintf(1, "Image read failed\n");
    formatError(reason, line);
}

// Mask of the real pixels in the last byte of a row.
unsigned char lastByteMask(int32_t width) {
    // Width 10 gives used 2 and mask 0xFF << 6 cut to a byte, 0xC0: the two real pixels in the top
    // bits. A width divisible by 8 keeps the whole byte.
    const int32_t used = width % 8;
    return used == 0 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - used));
}

QxImage decodeBinary(QxPnmSource& source, const QxPnmHeader& header) {
    const int32_t width = header.width;
    // Rows are packed into whole bytes: width 10 gives (10 + 7) / 8 = 2 bytes per row.
    const int32_t rowBytes = (width + 7) / 8;
    QxLogger* logger = QxLogger::qxGetInstance();
    logger->qxPrintf(1, "\tWidth: %d\t", width);
    logger->qxPrintf(1, "\tHeight: %d\n", header.height);
    logger->qxPrintf(1, "\tRowsize: %d\n", rowBytes);
    logger->qxPrintf(1, "\tmaxIdx: %lld\n", static_cast<long long>(rowBytes) * header.height);
    const int64_t available = source.remaining();
    // When remaining() reports a size, a shortfall is caught here before the image is allocated; a
    // negative report leaves it to the read below.
    if (available >= 0 && available < static_cast<int64_t>(rowBytes) * header.height) {
        readFailed("pixel data is shorter than the header announces", __LINE__);
    }
    QxImage image = QxImage::qxCreateForOverwrite(width, header.height, 1);
    image.qxSetHead(width, header.height, 1, kResolution, kResolution, true);
    image.qxSetResolutionKnown(false);  // PBM stores none; 200 is the default
    // The stored rows are the image's rows (no padding on either side): one
    // read for the page, then one pass that turns 1 = black into a clear bit.
    const std::size_t bytes = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(header.height);
    unsigned char* const data = image.qxGetData();
    if (!source.read(data, bytes)) readFailed("pixel data is shorter than the header announces", __LINE__);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<unsigned char>(~data[i]);
    // Inverting also sets the padding bits past the width; the mask clears them again. For y from
    // 1, y * rowBytes - 1 is the last byte of row y - 1.
    const unsigned char mask = lastByteMask(width);
    if (mask != 0xFF) {
        for (int32_t y = 1; y <= header.height; ++y) data[static_cast<std::size_t>(y) * rowBytes - 1] &= mask;
    }
    return image;
}

// A plain bitmap is exact data like P4: each character is one pixel, '1'
// black (clear bit) and '0' white (set bit), with nothing recomputed.
QxImage decodePlain(QxPnmSource& source, const QxPnmHeader& header) {
    QxImage image = QxImage::qxCreateForOverwrite(header.width, header.height, 1);
    image.qxSetHead(header.width, header.height, 1, kResolution, kResolution, true);
    image.qxSetResolutionKnown(false);
    const std::size_t rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    for (int32_t y = 0; y < header.height; ++y) {
        unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * rowBytes;
        // The row is cleared before bits are set, so every pixel starts black (clear) and the
        // padding bits stay 0.
        std::fill(row, row + rowBytes, static_cast<unsigned char>(0));
        for (int32_t x = 0; x < header.width; ++x) {
            // Each pixel is the next character after white space; -1 means the data ended.
            const int c = qxSkipPnmSpace(source);
            if (c == '0') {
                // Example: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of the row.
                row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
            } else if (c == -1) {
                readFailed("the data ends before pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")",
                           __LINE__);
            } else if (c != '1') {
                formatError("a byte other than 0, 1 or white space in the pixels", __LINE__);
            }
        }
    }
    return image;
}

QxImage decode(QxPnmSource& source) {
    const int c0 = source.get();
    const int c1 = source.get();
    // The first two bytes form a little-endian id. A missing byte gives -1, which matches neither
    // magic value, so input under two bytes is a format error.
    const int32_t id = c0 < 0 || c1 < 0 ? -1 : (c0 | (c1 << 8));
    QxLogger::qxGetInstance()->qxPrintf(1, "\tID is: %d, should be %d or %d\n", id, kMagicP4, kMagicP1);
    if (id != kMagicP4 && id != kMagicP1) formatError("not a bitmap (P1 or P4)", __LINE__);
    const QxPnmHeader header = qxReadPnmHeader(source, false, kFormatError, kQxModule);
    return id == kMagicP4 ? decodeBinary(source, header) : decodePlain(source, header);
}

// The image as 1 bit per pixel: grey thresholded at 127, colour averaged first.
QxImage toBinary(const QxImage& image) {
    // Grey is thresholded at 127; depth 24 is first reduced to grey. Any other depth, 1 included,
    // is passed through as it is.
    if (image.qxGetDepth() == 8) return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(image, 127);
    if (image.qxGetDepth() == 24) {
        return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(
            QxBitsPerPixelConverter::qxDownscaleColor2Gray(image), 127);
    }
    return image;
}

// The 1-bit image to encode; throws before anything is written.
QxImage prepare(const QxImage& image) {
    // Checked before any stream is made, so a save without data creates no file.
    if (image.qxGetData() == nullptr) QX_THROW(5, "<QxPBMImage::qxSaveImage()> Image Data is NULL!");
    return toBinary(image);
}

// P4 of a 1-bit image into a stream; false when a write failed. Never throws.
bool encode(QxIOStream& stream, const QxImage& bits) {
    // A write counts as failed unless it reports more than 0 bytes. Once ok is false, the &&
    // chains and the loop condition skip all later writes.
    bool ok = stream.qxWriteShort(static_cast<int16_t>(kMagicP4), 0) > 0;
    char text[64];
    // The size line follows the magic: a line feed, width and height, then a line feed before the
    // packed rows.
    const int length = std::snprintf(text, sizeof text, "\n%d %d\n", bits.qxGetWidth(), bits.qxGetHeight());
    ok = ok && stream.qxWrite(text, length) > 0;
    const int32_t rowBytes = (bits.qxGetWidth() + 7) / 8;
    const unsigned char mask = lastByteMask(bits.qxGetWidth());
    std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
    for (int32_t y = 0; y < bits.qxGetHeight() && ok; ++y) {
        const unsigned char* src = bits.qxGetData() + static_cast<std::size_t>(y) * bits.qxGetRowBytes();
        // Each source row, read with the image's own stride, is inverted back into the file's
        // sense (set = black) in a scratch row of exactly rowBytes.
        for (int32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<unsigned char>(~src[i]);
        if (rowBytes > 0) row[rowBytes - 1] &= mask;  // padding bits written as 0
        // A zero-width image writes no pixel bytes and still counts as written.
        ok = rowBytes == 0 || stream.qxWrite(row.data(), rowBytes) > 0;
    }
    return ok;
}

}  // namespace

QxPBMImage::QxPBMImage() : QxBaseImage("PBM", "pbm", 5) {}

QxPBMImage* QxPBMImage::qxGetInstance() {
    // A function-local static, built on the first call; C++11 makes that first construction
    // thread-safe.
    static QxPBMImage instance;
    return &instance;
}

bool QxPBMImage::qxSupportImageFile(const char* path) const {
    // A null path is handled as a file that cannot be opened and is logged as "(null)".
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        QxLogger* logger = QxLogger::qxGetInstance();
        logger->qxPrint("Can't open ", 3);
        logger->qxPrint(path != nullptr ? path : "(null)", 3);
        logger->qxPrint("\n", 3);
        QX_THROW(2, "<QxPBMImage::qxSupportImageFile()> Can not open file!");
    }
    unsigned char magic[2];
    // A file shorter than two bytes is refused without an exception.
    return std::fread(magic, 1, 2, file.get()) == 2 && qxSupportImageFile(magic, 2);
}

bool QxPBMImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    return buffer != nullptr && count >= 2 && buffer[0] == 'P' && (buffer[1] == '4' || buffer[1] == '1');
}

QxImage QxPBMImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    // A count of zero or below gives an empty source, so decoding stops at the missing magic.
    QxPnmSource source(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
    return decode(source);
}

QxImage QxPBMImage::qxLoadImage(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(2, "<QxFileBasedIO::QxFileBasedIO()> Could not open output image file");
    QxPnmSource source(file.get());
    return decode(source);
}

void QxPBMImage::qxLoadImage(const char* path, QxImage& image) const { image = qxLoadImage(path); }

void QxPBMImage::qxSaveImage(const char* path, const QxImage& image) const {
    const QxImage bits = prepare(image);
    QxFileBasedIO stream(path, "wb");
    // The stream is closed even when encoding failed; a failed write or a failed close both throw
    // code 2.
    const bool written = encode(stream, bits);
    if (!stream.qxClose() || !written) QX_THROW(2, "<QxPBMImage::qxSaveImage()> Could not write output image file");
}

unsigned char* QxPBMImage::qxSaveImageToMem(int32_t& count, const QxImage& image) const {
    const QxImage bits = prepare(image);
    // A "w" entry with no data gets a block from malloc that closing the entry does not free, so
    // it is taken below before the stream is destroyed.
    QxMemoryBasedIO stream(nullptr, 0, "w");
    const bool written = encode(stream, bits);
    unsigned char* block = stream.qxGetBuffer();
    const int32_t size = stream.qxGetSize();
    // On failure the block is freed (free of null does nothing) before code 13 is thrown; on
    // success it passes to the caller with its size.
    if (!written || block == nullptr) {
        std::free(block);
        QX_THROW(13, "<QxPBMImage::qxSaveImageToMem()> Could not encode the image into memory");
    }
    count = size;
    return block;
}

int32_t QxPBMImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxPBMImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxPBMImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    // The page number is checked before any input is read.
    qxRequireSinglePage("QxPBMImage", page, 1, kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxPBMImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxPBMImage", page, 1, kQxModule);
    return qxLoadImage(path);
}
