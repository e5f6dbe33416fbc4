#ifndef QX_IMAGEIO_QXBMPIMAGE_H
#define QX_IMAGEIO_QXBMPIMAGE_H

// Windows bitmap files as described by the BITMAPFILEHEADER and
// BITMAPINFOHEADER family of the Windows GDI (core, info, V2/V3 info, V4
// and V5 headers), with the OS/2 1.x core header's 3-byte colour entries.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The handler of Windows bitmap files: name "BMP", extension "bmp". One
/// page per file. Decoding and encoding run on a QxIOStream, so files and
/// buffers share one decoder and one encoder.
///
/// Decoding accepts bottom-up files of 1, 4, 8, 16, 24 and 32 bits per
/// pixel, uncompressed, RLE8, RLE4 or with BITFIELDS masks, and information
/// headers of 12, 40, 52, 56, 108 or 124 bytes. 1-bit files give a 1-bit
/// image, every other depth a 24-bit RGB image (marker 1). The file's
/// pixels-per-metre fields become dots per inch; when either is 0 the
/// resolution is unknown (qxIsResolutionKnown) and both fields read 0.
/// Notes:
///  (1) A 1-bit file gives set bits where the pixel has the brighter of its
///      two table colours; a table listing white first is inverted.
///  (2) 16-bit pixels without masks are 5-5-5, 32-bit ones B, G, R, unused;
///      every channel is scaled to 0..255 as v * 255 / max, truncated.
///  (3) Pixels an RLE file skips (delta, early end of line or of bitmap)
///      take colour-table entry 0.
///  (4) Refused with code 4: top-down files (negative height), unknown
///      header sizes, more than 2^30 pixels or more than the library's pixel
///      limit, a data offset inside the headers or past the end, pixel data
///      larger than the bytes present, a palette index past the table, RLE
///      data running past the image or ending before its end marker, short
///      data. Compression above 3 is code 4, an unsupported bit count code 11.
///      All of these are found before the pixel buffer is allocated, except
///      those only the pixel data can show.
class QxBMPImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxBMPImage* qxGetInstance();

    /// True when the file starts with "BM"; a file that cannot be opened
    /// throws code 2 (and logs at level 3).
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the first two bytes; fewer than 2 are refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Writes a bottom-up uncompressed file with a 40-byte header: depth 1
    /// with a black and white table, 8 with a 256-entry grey table, 24
    /// without a table; the resolution in pixels per metre (0 when the image
    /// has none in dots per inch).
    /// Notes:
    ///  (1) No data: code 5; another depth: code 11 (nothing is written);
    ///      a file that cannot be created: code 2; a failed write: code 4.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    /// Decodes the buffer (see the class notes for the codes).
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    /// Decodes the file; one that cannot be opened throws code 2.
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1, without looking at the input.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 is the image; a page below 1 throws code 15, a later page code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

    /// Loads the file and assigns it to `image`.
    void qxLoadImage(const char* path, QxImage& image) const;
    /// Encodes `image` as qxSaveImage does into a new memory block and
    /// returns it with its length in `count`; the caller frees it with free().
    /// Same codes as qxSaveImage (code 2 when no in-memory file is free).
    unsigned char* qxSaveImageToMem(int32_t& count, const QxImage& image) const;

private:
    QxBMPImage();
};

#endif
