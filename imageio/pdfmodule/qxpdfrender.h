#ifndef QX_IMAGEIO_PDFMODULE_QXPDFRENDER_H
#define QX_IMAGEIO_PDFMODULE_QXPDFRENDER_H

// The PDF rasteriser as a loadable module with a C interface. The PDF
// library and what it pulls in (fonts, colour management, cryptography)
// cost every process several milliseconds of dynamic linking at start;
// loading them only when a PDF is opened keeps that off every program that
// never meets one. Only C types cross the boundary: no exception, no
// allocation of one side is freed by the other.
#include <stddef.h>
#include <stdint.h>

extern "C" {

/// Bumped whenever a field below changes, so a stale module is refused.
enum { kQxPdfRenderApiVersion = 1 };

struct QxPdfDocument;
struct QxPdfPage;

/// Receives each message of the PDF library (one line, no newline).
typedef void (*QxPdfLogFunction)(const char* message);

/// Every function that can fail writes its reason (the PDF library's
/// messages of this call, else a short fallback) into `reason`, at most
/// `reasonBytes` bytes with the terminating NUL.
struct QxPdfRenderApi {
    int32_t version;
    void (*setLog)(QxPdfLogFunction log);
    /// NULL on failure; `*locked` is set when the document needs a password
    /// (the document is then closed and NULL returned).
    QxPdfDocument* (*openFile)(const char* path, int* locked, char* reason, size_t reasonBytes);
    /// The bytes must outlive the document.
    QxPdfDocument* (*openMemory)(const unsigned char* data, int32_t count, int* locked, char* reason,
                                 size_t reasonBytes);
    void (*closeDocument)(QxPdfDocument* document);
    int32_t (*pageCount)(const QxPdfDocument* document);
    /// Page `index` (from 0), or NULL when it cannot be read.
    QxPdfPage* (*openPage)(QxPdfDocument* document, int32_t index, char* reason, size_t reasonBytes);
    void (*closePage)(QxPdfPage* page);
    /// The page's crop box in points, width and height as shown (the page's
    /// own rotation applied).
    void (*pageSize)(const QxPdfPage* page, double* widthPoints, double* heightPoints);
    /// Renders the top-left width x height pixels at `dpi` on white into
    /// `pixels` (rows `stride` bytes apart): RGB, or grey when `grey` is set.
    /// 0 on success.
    int (*render)(QxPdfPage* page, double dpi, int grey, int32_t width, int32_t height, unsigned char* pixels,
                  ptrdiff_t stride, char* reason, size_t reasonBytes);
};

/// The module's one exported symbol.
const QxPdfRenderApi* qxPdfRenderApi(void);
typedef const QxPdfRenderApi* (*QxPdfRenderApiEntry)(void);
}

#endif
