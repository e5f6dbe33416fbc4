#ifndef QX_IMAGEIO_QXPNMFORMAT_H
#define QX_IMAGEIO_QXPNMFORMAT_H

// Shared reading of the portable anymap headers (Netpbm's pnm(5), ppm(5),
// pbm(5)): a magic number "P1", "P4" or "P6", then width, height and (for
// pixmaps) the maximum value as ASCII decimals separated by white space
// (blank, tab, CR, LF, VT, FF), with '#' comments to the end of a line
// allowed anywhere before the last header field; exactly one white-space
// byte separates the last field from binary pixel data.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

/// Bytes of a PNM input: a FILE stream (not owned) or a memory block (not
/// copied). Files and memory behave alike, so a buffer loads exactly as the
/// same bytes in a file.
class QxPnmSource {
public:
    explicit QxPnmSource(std::FILE* file);
    QxPnmSource(const unsigned char* data, std::size_t size);

    /// The next byte, or -1 at the end of the data.
    int get();
    /// Reads exactly `count` bytes; false when the data ends first.
    bool read(unsigned char* dest, std::size_t count);
    /// Bytes left to read, or -1 when the input is a stream of unknown size.
    int64_t remaining() const;

private:
    std::FILE* file = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

/// Width, height and maximum value (1 for bitmaps) of a PNM header.
struct QxPnmHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxval = 1;
};

/// Hard cap on the pixels of a PNM image, whatever the library limit says.
constexpr int64_t kQxPnmMaxPixels = int64_t(1) << 30;

/// Reads the fields after the two magic bytes: width, height and, when
/// `withMaxval`, the maximum value (1..65535); then the one white-space byte
/// that ends the header. On any fault throws QxException code 4 with the
/// text `failure` followed by ": " and the reason. Sizes must be positive,
/// their product (in 64 bits) at most 2^30 and within qxGetMaxImagePixels().
/// `module` names the calling module in the exception.
QxPnmHeader qxReadPnmHeader(QxPnmSource& source, bool withMaxval, const std::string& failure, const char* module);

/// Skips white space and comments; returns the first other byte (or -1 at
/// the end). Used between the text pixels of a plain bitmap too.
int qxSkipPnmSpace(QxPnmSource& source);

/// Throws QxException code 4 with `failure` + ": " + `reason`.
[[noreturn]] void qxThrowPnmFormat(const std::string& failure, const std::string& reason, const char* module,
                                   int32_t line);

#endif
