// Shared PNM header reading for the PPM and PBM handlers.
#include "imageio/qxpnmformat.h"

#include <sys/stat.h>

#include <cstring>

#include "image/qxexception.h"
#include "image/qximage.h"

// A stream source leaves data null and size 0; get and read test `file` first, so the memory
// fields are never used for it.
QxPnmSource::QxPnmSource(std::FILE* f) : file(f) {}

// A null block gets size 0, so get returns -1 at once and any read of one or more bytes fails.
QxPnmSource::QxPnmSource(const unsigned char* bytes, std::size_t count)
    : data(bytes), size(bytes != nullptr ? count : 0) {}

int QxPnmSource::get() {
    if (file != nullptr) return std::getc(file);
    // Memory bytes come back as 0..255 because data is unsigned char, so no byte can be confused
    // with the -1 end mark.
    return position < size ? data[position++] : -1;
}

bool QxPnmSource::read(unsigned char* dest, std::size_t count) {
    if (file != nullptr) return std::fread(dest, 1, count, file) == count;
    // Written as count > size - position rather than position + count > size: position never
    // exceeds size, so the subtraction cannot wrap, while the sum could overflow.
    if (count > size - position) return false;
    std::memcpy(dest, data + position, count);
    position += count;
    return true;
}

// Memory gives the exact count. A stream gives a count only when it is a regular file whose
// position is known; pipes and other streams give -1.
int64_t QxPnmSource::remaining() const {
    if (file == nullptr) return static_cast<int64_t>(size - position);
    struct stat st {};
    const long at = std::ftell(file);
    if (at < 0 || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // A position past the end of the file reports 0 left rather than a negative count.
    return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

void qxThrowPnmFormat(const std::string& failure, const std::string& reason, const char* module, int32_t line) {
    throw QxException(4, failure + ": " + reason, module, line);
}

namespace {
// The six white-space bytes of the header: blank, tab, LF, CR, VT and FF.
bool isPnmSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

int qxSkipPnmSpace(QxPnmSource& source) {
    for (;;) {
        int c = source.get();
        // Once a comment ends, c holds its LF or CR, which counts as white space, so the loop goes
        // on; at the end of the data c is -1 and is returned.
        if (c == '#') {
            // A comment runs to the end of its line (LF or CR) or of the data.
            do c = source.get();
            while (c != '\n' && c != '\r' && c != -1);
        }
        if (c == -1 || !isPnmSpace(c)) return c;
    }
}

namespace {
// One decimal header field after white space and comments; a value above
// 2^31 - 1 is refused rather than wrapped. Consumes the byte that ends it
// (white space, or a comment to its line end).
int64_t readField(QxPnmSource& source, const char* name, const std::string& failure, const char* module) {
    int c = qxSkipPnmSpace(source);
    if (c == -1) qxThrowPnmFormat(failure, std::string("header ends before the ") + name, module, __LINE__);
    if (c < '0' || c > '9') qxThrowPnmFormat(failure, std::string("the ") + name + " is not a number", module, __LINE__);
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        // The check runs after every digit, so value never exceeds 10 x INT32_MAX + 9 and int64
        // cannot overflow; for example "2147483648" is refused at its last digit.
        if (value > INT32_MAX) qxThrowPnmFormat(failure, std::string("the ") + name + " is too large", module, __LINE__);
        c = source.get();
    }
    // The byte after the digits must end the field: white space or a comment.
    if (c == '#') {
        do c = source.get();
        while (c != '\n' && c != '\r' && c != -1);
        if (c == -1) qxThrowPnmFormat(failure, "header ends inside a comment", module, __LINE__);
    } else if (!isPnmSpace(c)) {
        qxThrowPnmFormat(failure, std::string("bad byte after the ") + name, module, __LINE__);
    }
    return value;
}
}  // namespace

QxPnmHeader qxReadPnmHeader(QxPnmSource& source, bool withMaxval, const std::string& failure, const char* module) {
    const int64_t width = readField(source, "width", failure, module);
    const int64_t height = readField(source, "height", failure, module);
    // Zero is refused too, so later divisions by row size and loops over rows never see an empty
    // image.
    if (width <= 0 || height <= 0) {
        qxThrowPnmFormat(failure, "width and height must be positive (" + std::to_string(width) + " x " +
                                      std::to_string(height) + ")", module, __LINE__);
    }
    // Each factor is at most INT32_MAX, so the product fits int64; 32768 x 32768 (2^30) passes and
    // 32768 x 32769 is refused.
    if (width * height > kQxPnmMaxPixels) {
        qxThrowPnmFormat(failure, "declared size " + std::to_string(width) + " x " + std::to_string(height) +
                                      " exceeds 2^30 pixels", module, __LINE__);
    }
    qxCheckPixelLimit(width, height, 4, failure, module, __LINE__);
    QxPnmHeader header;
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    if (withMaxval) {
        const int64_t maxval = readField(source, "maximum value", failure, module);
        // The maximum value is read only for pixmaps; bitmaps keep the struct default of 1.
        if (maxval < 1 || maxval > 65535) {
            qxThrowPnmFormat(failure, "maximum value " + std::to_string(maxval) + " outside 1..65535", module,
                             __LINE__);
        }
        header.maxval = static_cast<int32_t>(maxval);
    }
    return header;
}
