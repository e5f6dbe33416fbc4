#ifndef QX_IMAGEIO_QXPNGIMAGE_H
#define QX_IMAGEIO_QXPNGIMAGE_H

// PNG as defined by the W3C Portable Network Graphics Specification
// (second edition, ISO/IEC 15948). Coding is done by libpng 1.6.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The handler of PNG files: name "PNG", extension "png". One page per file.
///
/// Decoding gives 1-bit images for 1-bit grey files (bits kept, 1 white),
/// 8-bit grey for other grey files and 24-bit RGB for colour and palette
/// files; resolutions are the pHYs pixels per metre in dots per inch. Without
/// pHYs they are 0, with a pHYs of unknown unit they are its two values (an
/// aspect ratio, not in inches); both are an unknown resolution
/// (qxIsResolutionKnown).
/// Notes:
///  (1) 16-bit samples keep their high byte; 2- and 4-bit grey is widened
///      to 0..255 by libpng; no gamma or background is applied.
///  (2) Files with an alpha channel, and palette files with a transparency
///      chunk, throw code 3. Transparency of grey and RGB files is ignored.
///      With the load option flattenAlpha (qxloadoptions.h) every kind of
///      transparency (alpha channel or tRNS) is composited onto white
///      instead, (c a + 255 (255 - a) + 127) / 255 per 8-bit channel, giving
///      8-bit grey or 24-bit RGB.
///  (3) A bad signature throws code 7; a libpng error while reading the
///      header code 1 "Unable to create PNG struct.", while reading pixels
///      code 1 "Error during image read."; a header above the pixel limit
///      (qxGetMaxImagePixels) code 13 before anything is allocated.
class QxPNGImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxPNGImage* qxGetInstance();

    /// True when the file starts with the PNG signature; a file that cannot
    /// be opened throws code 1.
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the first 8 bytes; a shorter buffer is refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Writes a 1-bit grey, 8-bit grey or 8-bit RGB PNG (depth 1, 8, 24),
    /// not interlaced, with a pHYs chunk when the image has a resolution in
    /// dots per inch (in pixels per metre) or an aspect ratio (unit unknown).
    /// Notes:
    ///  (1) No data: code 5; another depth: code 11, before the file is
    ///      touched; a file that cannot be created or a libpng error while
    ///      writing: code 1.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    /// Decodes the buffer in place (no copy).
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    /// Decodes the file; one that cannot be opened throws code 1.
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1, without looking at the input.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 is the image; a page below 1 throws code 15, a later page code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

    /// Loads the file and assigns it to `image`.
    void qxLoadImage(const char* path, QxImage& image) const;
    /// Saving with a chosen compression is not offered: always code 3.
    void qxSaveImage(const char* path, const QxImage& image, int32_t compressionType) const;

private:
    QxPNGImage();
};

#endif
