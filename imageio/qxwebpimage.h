#ifndef QX_IMAGEIO_QXWEBPIMAGE_H
#define QX_IMAGEIO_QXWEBPIMAGE_H

// WebP as defined by the WebP container (RIFF) and the VP8 (lossy, RFC
// 6386) and VP8L (lossless) bitstreams. Decoding is done by libwebp.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The reader of WebP files: name "WebP", extension "webp". Loads only.
///
/// Lossy and lossless still images decode to 24-bit RGB, the bytes libwebp
/// gives (the same as its reference converter's PPM output); resolutions 0.
/// Notes:
///  (1) Alpha is dropped, or composited onto white when the load options
///      ask for it (qxGetLoadOptions().flattenAlpha, qxloadoptions.h).
///  (2) An animation is one page: its first frame composed on the canvas,
///      as a viewer shows it before playing.
///  (3) A size above the pixel limit throws code 13 before any pixel is
///      decoded; a damaged or cut file code 4 with libwebp's reason.
///  (4) Saving is not offered: code 3.
class QxWebPImage : public QxBaseImage {
public:
    static QxWebPImage* qxGetInstance();

    /// True when the input starts with "RIFF", four size bytes and "WEBP";
    /// a file that cannot be opened throws code 1.
    bool qxSupportImageFile(const char* path) const override;
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    void qxSaveImage(const char* path, const QxImage& image) const override;
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 is the image; a page below 1 throws code 15, a later page code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

private:
    QxWebPImage();
};

#endif
