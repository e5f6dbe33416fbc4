#ifndef QX_IMAGEIO_QXPDFIMAGE_H
#define QX_IMAGEIO_QXPDFIMAGE_H

// PDF as defined by ISO 32000-1. Pages are rasterised by poppler's C++
// interface with the settings of its reference rasteriser.

#include <cstdint>

#include "imageio/qxbaseimage.h"

/// The reader of PDF documents: name "PDF", extension "pdf". Every page of
/// the document is a page of the handler; loading without a page loads 1.
///
/// A page is rendered at qxGetLoadOptions().dpi (qxloadoptions.h) on white:
/// its crop box, turned as the page's rotation says, anti-aliased (shapes
/// and text), without font hinting. Each side has ceil(points * dpi / 72)
/// pixels; the resolution is the dpi. The result is 24-bit RGB, or 8-bit
/// grey rendered directly when qxGetLoadOptions().grey is set.
/// Notes:
///  (1) The pixel limit is checked on the page size at that dpi before
///      rendering (code 13); a dpi that is not positive and finite code 7.
///  (2) A document that cannot be opened, and a page that fails to render,
///      throw code 4 with poppler's reason; an encrypted document that
///      needs a password code 8. Poppler's messages go to the logger
///      (level 2).
///  (3) Saving is not offered: code 3.
class QxPDFImage : public QxBaseImage {
public:
    static QxPDFImage* qxGetInstance();

    /// True when "%PDF-" occurs in the first 1024 bytes, as readers accept;
    /// a file that cannot be opened throws code 1.
    bool qxSupportImageFile(const char* path) const override;
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    void qxSaveImage(const char* path, const QxImage& image) const override;
    /// Page 1.
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    QxImage qxLoadImage(const char* path) const override;
    /// The document's page count; a document that cannot be opened throws
    /// as loading does.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page `page` from 1; below 1 throws code 15, past the last code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

private:
    QxPDFImage();
};

#endif
