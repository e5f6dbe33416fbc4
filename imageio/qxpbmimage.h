#ifndef QX_IMAGEIO_QXPBMIMAGE_H
#define QX_IMAGEIO_QXPBMIMAGE_H

// Portable bitmaps as defined by Netpbm's pbm(5): binary ("P4") and plain
// text ("P1"). A set bit in the file is black; in a QxImage it is white.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The handler of bitmaps: name "PBM", extension "pbm". One page per file.
///
/// Both kinds load as 1-bit images with resolutions 200 x 200 per inch (a
/// default: the resolution is unknown, qxIsResolutionKnown) and format 0;
/// black file pixels become clear bits.
/// Notes:
///  (1) A P1 file loads exactly as the same bitmap in P4: '1' is black,
///      '0' white, nothing is thresholded again.
///  (2) P1 pixels are '0' and '1', separated by any white space (CR and tab
///      included) or none, with comments allowed between them.
///  (3) Code 4 for a bad header, a size that is not positive or exceeds 2^30
///      pixels or the library pixel limit, pixel data shorter than the
///      header announces or, in P1, a byte other than '0', '1', white space
///      or a comment. A file that cannot be opened throws code 2.
///  (4) Saving writes P4: depth 8 is thresholded at 127, depth 24 first
///      averaged to grey.
class QxPBMImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxPBMImage* qxGetInstance();

    /// True when the file starts with "P4" or "P1"; one that cannot be
    /// opened throws code 2 (and logs at level 3).
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the first two bytes; fewer than 2 are refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Writes a P4 file. No data: code 5; a file that cannot be created or
    /// written: code 2.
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

    /// Encodes `image` as P4 into a new memory block and stores its length
    /// in `count`. The block is the caller's, to release with free().
    unsigned char* qxSaveImageToMem(int32_t& count, const QxImage& image) const;

private:
    QxPBMImage();
};

#endif
