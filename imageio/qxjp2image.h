#ifndef QX_IMAGEIO_QXJP2IMAGE_H
#define QX_IMAGEIO_QXJP2IMAGE_H

// JPEG 2000 as defined by ITU-T T.800 | ISO/IEC 15444-1: JP2 files (Annex I)
// and raw codestreams. Decoding is done by OpenJPEG 2.5.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The reader of JPEG 2000: name "JPEG2000", extensions "jp2,j2k,j2c,jpc".
/// Loads only; one page per file.
///
/// One component (and grey with alpha) decodes to 8-bit grey, three or four
/// to 24-bit RGB, as the reference decoder writes them: the codestream's
/// colour transform (YCC) is undone by OpenJPEG; an image of a precision
/// other than 8 bits is scaled to 8 (p > 8: rounded shift by p - 8; p < 8:
/// v * 255 / (2^p - 1) rounded); signed samples are offset by 2^(p-1);
/// sub-sampled components are repeated to the image grid (nearest sample).
/// Notes:
///  (1) The size the header declares is checked against the pixel limit
///      before anything is decoded (code 13); more than four components,
///      or components the file marks sYCC, e-YCC or CMYK: code 8.
///  (2) An alpha component is dropped, or composited onto white when the
///      load options ask for it (qxGetLoadOptions().flattenAlpha).
///  (3) OpenJPEG's messages go to the logger (errors and warnings at level
///      2, progress at level 1); a failure throws code 4 with its last error.
///  (4) Resolution boxes are not read: resolutions are 0.
class QxJP2Image : public QxBaseImage {
public:
    static QxJP2Image* qxGetInstance();

    /// True for the JP2 signature box or a codestream's SOC and SIZ markers;
    /// a file that cannot be opened throws code 1.
    bool qxSupportImageFile(const char* path) const override;
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Not offered: code 3.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

private:
    QxJP2Image();
};

#endif
