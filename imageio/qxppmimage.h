#ifndef QX_IMAGEIO_QXPPMIMAGE_H
#define QX_IMAGEIO_QXPPMIMAGE_H

// Binary portable pixmaps (magic "P6") as defined by Netpbm's ppm(5).

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The handler of binary colour pixmaps: name "PPM", extension "ppm". One
/// page per file.
///
/// Loading gives a 24-bit image (bytes red, green, blue) with resolutions
/// 200 x 200 per inch and format 0.
/// Notes:
///  (1) The header follows ppm(5): fields separated by any white space,
///      comments anywhere before the maximum value.
///  (2) Maximum values 1..255 take one byte per sample, 256..65535 two
///      (big-endian); samples are scaled to 0..255 as v x 255 / maxval
///      rounded half up (maxval 255 keeps the bytes). A sample above the
///      maximum value is refused.
///  (3) Code 4 for anything that is not such a file: a bad header, a
///      maximum value of 0 or above 65535, a size that is not positive or
///      exceeds 2^30 pixels or the library pixel limit, and pixel data
///      shorter than the header announces (from a file and from memory alike).
///  (4) A file that cannot be opened throws code 2.
class QxPPMImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxPPMImage* qxGetInstance();

    /// True when the file starts with "P6"; one that cannot be opened throws code 2.
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the first two bytes; fewer than 2 are refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Writes "P6\n<w> <h>\n255\n" and the pixels. Depth 1 and 8 are first
    /// converted to colour (qxConvertImage). No data: code 5; a file that
    /// cannot be created or written: code 2.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1, without looking at the input.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 is the image; a page below 1 throws code 15, a later page code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

    /// Loads the file and assigns it to `image`.
    void qxLoadImage(const char* path, QxImage& image) const;

private:
    QxPPMImage();
};

#endif
