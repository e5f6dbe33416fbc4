#ifndef QX_IMAGEIO_QXTIFFIMAGE_H
#define QX_IMAGEIO_QXTIFFIMAGE_H

// TIFF as defined by the TIFF 6.0 specification (Adobe, 1992), with the
// BigTIFF extension read by libtiff 4. Coding is done by libtiff.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The handler of TIFF files: name "TIFF", extensions "tiff,tif". The only
/// multi-page handler: pages are the file's directories, counted from 1.
///
/// Decoding, by photometric interpretation, from strips or tiles, samples
/// interleaved or in planes:
///  - 0 (white is zero) and 1 (black is zero) with one sample of 1 or 8
///    bits: 1-bit or 8-bit images; white-is-zero pages are inverted so that
///    set bits and 255 are white; 8-bit grey with one extra sample (alpha
///    or other) gives 8-bit grey;
///  - 2 (RGB) with 3 or 4 samples of 8 or 16 bits: 24-bit RGB, 16-bit
///    samples by their high byte;
///  - 0 and 1 with other layouts of 24, 32 or 48 bits per pixel: 24-bit RGB
///    as libtiff's RGBA reader gives it;
///  - 3 (palette) with 1, 2, 4 or 8-bit indices: 24-bit RGB, each 16-bit
///    map entry by its high byte.
/// Alpha (the first extra sample, associated or not) is dropped; with the
/// load option flattenAlpha (qxloadoptions.h) the page is composited onto
/// white instead: (c a + 255 (255 - a) + 127) / 255, or c + 255 - a for a
/// colour premultiplied by its alpha. The Orientation tag is applied to
/// every page as libtiff's RGBA reader applies it: values 2-4 mirror and
/// flip, the transposing values 5-8 act as 1-4.
/// Resolutions come from XResolution/YResolution (200 when missing) and
/// ResolutionUnit (centimetres converted to inches; missing or 1: not in
/// inches). The resolution is known (qxIsResolutionKnown) only with both
/// tags and an inch or centimetre unit.
/// Notes:
///  (1) Codes: 15 for a page below 1 or past the last; 4 for a file libtiff
///      cannot open, a read error, strips or tiles missing or holding fewer
///      bytes than the page needs, or a page (or tile) above the pixel limit
///      (qxGetMaxImagePixels, checked before anything is allocated); 3 for
///      other bit layouts; 8 for YCbCr, CMYK, Lab and every other photometric
///      interpretation (named in the message); 12 for a missing required
///      field; 1 for a palette page without colour map.
///  (2) libtiff's warnings go to the logger at level 2; its error message is
///      appended to the exception's text.
class QxTIFFImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxTIFFImage* qxGetInstance();

    /// True for "II*\0", "MM\0*", "MM*\0" and any two bytes followed by
    /// "\0*", and the same with '+' (43, BigTIFF) for '*'; a file that
    /// cannot be opened throws code 2 (and logs at level 3).
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the buffer; fewer than 4 bytes are refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Writes one page: CCITT Group 4 for depth 1, PackBits otherwise, all
    /// rows in one strip, black-is-zero (grey) or RGB, the image's
    /// resolutions (200 for 0).
    /// Notes:
    ///  (1) No data: code 5; a depth other than 1, 8, 24: code 11; a file
    ///      that cannot be created: code 1 whose message is exactly
    ///      "<QxTIFFImage::qxSaveImage()> Could not open for writing";
    ///      a libtiff error while writing: code 1.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    /// Page 1 of the buffer (read in place, no copy).
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 of the file.
    QxImage qxLoadImage(const char* path) const override;
    /// The number of directories libtiff can read; code 4 when the input
    /// cannot be opened as TIFF.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Decodes page `page` (from 1) of the buffer or the file.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;
    /// Decodes the pages in one pass through the directory chain.
    int32_t qxVisitPages(const char* path, const QxPageVisitor& visit) const override;
    int32_t qxVisitPages(const unsigned char* buffer, int32_t count, const QxPageVisitor& visit) const override;

    /// Encodes `image` as qxSaveImage does into a new block of `size` bytes.
    /// The caller owns the block and releases it with std::free.
    /// Notes:
    ///  (1) The memory file cannot be opened: code 4; otherwise the codes of
    ///      qxSaveImage.
    unsigned char* qxSaveImageToMem(const QxImage& image, int32_t& size) const;

private:
    QxTIFFImage();
};

#endif
