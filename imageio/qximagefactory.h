#ifndef QX_IMAGEIO_QXIMAGEFACTORY_H
#define QX_IMAGEIO_QXIMAGEFACTORY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "imageio/qxbaseimage.h"

/// The registry of image format handlers: chooses a handler for a file or
/// a buffer and forwards loading, page access, page counting and saving.
///
/// Handlers are asked in ascending priority, equal priorities in
/// registration order. The built-in handlers are registered when the
/// factory is first built, all with priority 5.
/// Notes:
///  (1) The factory does not own the handlers.
///  (2) Diagnostics go to QxLogger at level 2.
///  (3) Probes are not protected: a probe that throws (most do when they
///      cannot open the file) ends the operation that asked it.
///  (4) A null path throws code 2.
///  (5) Built once (a function-local static) and never changed afterwards
///      except by qxRegisterImageType, so any number of threads may load,
///      save and count pages at once; the handlers keep no state between
///      calls. Registering a handler while other threads use the factory
///      is not supported.
class QxImageFactory {
public:
    /// The single factory, built (and the built-in handlers registered) on
    /// the first call.
    static QxImageFactory* qxGetInstance();
    virtual ~QxImageFactory();

    QxImageFactory(const QxImageFactory&) = delete;
    QxImageFactory& operator=(const QxImageFactory&) = delete;

    /// Inserts `handler` before the first handler of strictly greater
    /// priority (printing two lines to standard output when there is one)
    /// or at the end, and maps each of its extensions to it.
    void qxRegisterImageType(QxBaseImage* handler);

    /// The handler registered for the path's extension (the text after the
    /// last '.', case kept) when its probe accepts the file; else the first
    /// handler whose probe accepts it; else null.
    QxBaseImage* qxFindImageObject(const char* path) const;
    /// The first handler whose buffer probe accepts the bytes, else null.
    QxBaseImage* qxFindImageObject(const unsigned char* buffer, int32_t count) const;

    /// Loads the file `path` whose whole content the caller has already read
    /// into `bytes` (a batch reads each file once, into a buffer it reuses):
    /// the handler is chosen as for the path (the extension's handler when
    /// its probe accepts the bytes, else the first that accepts them) and
    /// decodes from memory. No handler accepts the bytes: code 11 naming
    /// the path.
    QxImage qxLoadImageFromFileBytes(const char* path, const unsigned char* bytes, int32_t count) const;

    /// Loads with `forced` when given (without asking its probe); when that
    /// throws a QxException, logs it and falls back to the automatic choice.
    /// No handler accepts the file: code 11.
    QxImage qxLoadImage(const char* path, QxBaseImage* forced) const;
    /// As above from a buffer; `forced` is used only when its probe accepts
    /// the bytes. No handler accepts them: code 11.
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count, QxBaseImage* forced) const;
    /// Page `page` (from 1) of the file or buffer. No handler: code 11.
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const;
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const;
    /// Saves by extension only (the text after the last '.', or the whole
    /// path without one), never by content; `forced` is tried first and its
    /// QxException logged. No handler takes the extension: code 11.
    void qxSaveImage(const QxImage& image, const char* path, QxBaseImage* forced) const;
    /// Every page of the file or buffer in order, through the chosen
    /// handler's qxVisitPages (one pass for multi-page formats); returns how
    /// many pages were visited. No handler: code 11.
    int32_t qxVisitPages(const char* path, const QxPageVisitor& visit) const;
    int32_t qxVisitPages(const unsigned char* buffer, int32_t count, const QxPageVisitor& visit) const;
    /// The chosen handler's page count, 0 when no handler accepts the input.
    int32_t qxGetTotalPages(const char* path) const;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const;

    /// The registered handlers in the order they are asked.
    const std::vector<QxBaseImage*>& qxGetImageObjects() const { return imageObjects; }

    /// Logs the name and extensions of every handler in order.
    void qxPrintSupportedImageTypes() const;

private:
    QxImageFactory();
    void registerBuiltinHandlers();
    /// The handler registered for the path's extension, not yet probed; null
    /// when none is.
    QxBaseImage* handlerForExtension(const char* path) const;

    std::vector<QxBaseImage*> imageObjects;
    std::map<std::string, QxBaseImage*> extensionMap;
};

#endif
