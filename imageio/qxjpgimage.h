#ifndef QX_IMAGEIO_QXJPGIMAGE_H
#define QX_IMAGEIO_QXJPGIMAGE_H

// JPEG as defined by ITU-T T.81 (ISO/IEC 10918-1), in the JFIF 1.02
// interchange format (APP0 density and units); four-component files follow
// the Adobe APP14 convention. Coding is done by libjpeg (interface 62).

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The handler of baseline and progressive JPEG files: name "Jpeg",
/// extensions "jpeg,jpg". One page per file.
///
/// Decoding gives 8-bit grey for one-component files and 24-bit RGB for
/// three- and four-component ones; resolutions come from the JFIF density.
/// Notes:
///  (1) Unit 0 gives resolutionInInches false; unit 2 (dots per cm) is
///      converted to inches (x 2.54); any other unit is taken as it is.
///      Only units 1 and 2 make the resolution known (qxIsResolutionKnown).
///  (2) A CMYK pixel (c, m, y, k) becomes (c, m, y) when k >= any of
///      c - 16, m - 16, y - 16, else (k c / 256, k m / 256, k y / 256).
///  (3) A file that ends early decodes with the missing part grey and the
///      image's warning set; other libjpeg errors throw code 7.
///  (4) A header claiming more than 2^28 pixels throws code 13 before
///      anything is allocated.
class QxJPGImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxJPGImage* qxGetInstance();

    /// True when the file starts with 0xFF 0xD8 or 0xD8 0xFF; a file that
    /// cannot be opened throws code 2 (and logs at level 3).
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the first two bytes; fewer than 2 are refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Encodes at quality 95.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    /// Decodes the buffer in place (no copy). Codes 7, 3 and 13, see above.
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    /// Decodes the file; one that cannot be opened throws code 2.
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1, without looking at the input.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 is the image; a page below 1 throws code 15 (the path form
    /// logs first), a later page code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

    /// Loads the file and assigns it to `image`.
    void qxLoadImage(const char* path, QxImage& image) const;

    /// Writes `image` as a baseline JPEG at `quality` (1-100) with its
    /// resolutions as densities in dots per inch (truncated to 0..65535);
    /// an aspect ratio alone is written with density unit 0, no resolution
    /// as unit 0 with densities 1 x 1.
    /// Depth 8 gives one component, depth 24 three, depth 1 is written as
    /// grey 0 and 255.
    /// Notes:
    ///  (1) No data: code 5; another depth: code 11; a null path or a file
    ///      that cannot be created: code 2; a libjpeg error: code 7.
    void qxSaveImage(const char* path, const QxImage& image, int32_t quality) const;

private:
    QxJPGImage();
};

#endif
