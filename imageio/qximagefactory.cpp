// The format registry: built-in handler list, handler choice, fallback from
// a forced handler, and forwarding of loads, saves and page queries.
#include "imageio/qximagefactory.h"

#include <cstdio>
#include <cstring>

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxatomicfile.h"
#include "imageio/qxjpgimage.h"
#include "imageio/qxbmpimage.h"
#include "imageio/qxgifimage.h"
#include "imageio/qxjp2image.h"
#include "imageio/qxpbmimage.h"
#include "imageio/qxpdfimage.h"
#include "imageio/qxpngimage.h"
#include "imageio/qxppmimage.h"
#include "imageio/qxtiffimage.h"
#include "imageio/qxwebpimage.h"

namespace {
const char* const kQxModule = "qximagefactory";

constexpr int32_t kLogLevel = 2;

void log(const std::string& text) { QxLogger::qxGetInstance()->qxPrint(text, kLogLevel); }

void logOverride(const QxBaseImage& forced) {
    log("Over riding image type..Using ");
    log(forced.qxGetName());
    log("\n");
}

// The forced handler failed: say so before the automatic choice runs. Shared
// by loading and saving, so its last line speaks of loading in both.
void logFallback(const char* what, const QxException& e) {
    log(what);
    log(e.qxGetMessage());
    log("\n");
    log("\nWill try other image objects to load image\n");
}

void requirePath(const char* path, const char* operation) {
    if (path == nullptr) {
        QX_THROW(2, std::string("<QxImageFactory::") + operation + "()> No file name given");
    }
}

// Every handler writes to a temporary file beside the target, which replaces
// it only once the handler has succeeded: a failed save never destroys the
// file it was to replace, whichever handler wrote it.
void saveReplacing(const QxBaseImage& handler, const char* path, const QxImage& image) {
    // The temporary file is committed only when the handler's qxSaveImage returns normally; if the
    // handler throws, qxCommit is skipped and the exception leaves this function.
    QxAtomicFile file(path, "QxImageFactory::qxSaveImage");
    handler.qxSaveImage(file.qxGetPath().c_str(), image);
    file.qxCommit();
}

// The text after the last '.', or null when there is no '.'.
const char* extensionOf(const char* path) {
    // strrchr finds the last '.' anywhere in the path, directories included: "a.tar.gz" yields
    // "gz", and "dir.v2/file" yields "v2/file".
    const char* dot = std::strrchr(path, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}
}  // namespace

// A function-local static is built on the first call, so the built-in handlers are registered
// exactly once, whichever entry point is reached first.
QxImageFactory* QxImageFactory::qxGetInstance() {
    static QxImageFactory instance;
    return &instance;
}

QxImageFactory::QxImageFactory() { registerBuiltinHandlers(); }

QxImageFactory::~QxImageFactory() = default;

void QxImageFactory::registerBuiltinHandlers() {
    // The one list of built-in formats, in the order they are asked to
    // recognise a file: PPM, JPEG, BMP, TIFF, GIF, PNG, PBM, then PDF, JPEG 2000
    // and WebP. Registration
    // is explicit because self-registering statics are dropped by the
    // linker from a static library. Handler constructors never reach back
    // into the factory, so building a handler here cannot re-enter this.
    qxRegisterImageType(QxPPMImage::qxGetInstance());
    qxRegisterImageType(QxJPGImage::qxGetInstance());
    qxRegisterImageType(QxBMPImage::qxGetInstance());
    qxRegisterImageType(QxTIFFImage::qxGetInstance());
    qxRegisterImageType(QxGIFImage::qxGetInstance());
    qxRegisterImageType(QxPNGImage::qxGetInstance());
    qxRegisterImageType(QxPBMImage::qxGetInstance());
    // Later formats come after the original seven, so their order, probes
    // and results never change: PDF, JPEG 2000, WebP.
    qxRegisterImageType(QxPDFImage::qxGetInstance());
    qxRegisterImageType(QxJP2Image::qxGetInstance());
    qxRegisterImageType(QxWebPImage::qxGetInstance());
}

void QxImageFactory::qxRegisterImageType(QxBaseImage* handler) {
    // Stable insertion by priority: the scan steps past handlers of equal priority, so ties keep
    // registration order. With priorities 1, 2, 2, 5 already listed, a new 2 lands after both 2s
    // and before the 5.
    auto it = imageObjects.begin();
    while (it != imageObjects.end() && (*it)->qxGetPriority() <= handler->qxGetPriority()) ++it;
    // The new handler was placed before an existing one rather than at the end. Both are printed
    // on stdout, and the handler it now precedes is marked with '*'.
    if (it != imageObjects.end()) {
        std::printf("%s %d\n", handler->qxGetName().c_str(), handler->qxGetPriority());
        std::printf("%s * %d\n", (*it)->qxGetName().c_str(), (*it)->qxGetPriority());
        std::fflush(stdout);
    }
    imageObjects.insert(it, handler);

    // The handler's extension list is split on commas. Map assignment means a later handler
    // claiming the same extension replaces the earlier one.
    std::vector<std::string> tokens;
    qxTokenize(handler->qxGetExtensions(), tokens, ",");
    for (const std::string& token : tokens) extensionMap[token] = handler;
}

QxBaseImage* QxImageFactory::handlerForExtension(const char* path) const {
    const char* ext = extensionOf(path);
    // A path with no '.', or an extension no handler claimed, yields null, and callers then fall
    // back to probing every handler.
    if (ext == nullptr) return nullptr;
    const auto found = extensionMap.find(ext);
    return found != extensionMap.end() ? found->second : nullptr;
}

QxBaseImage* QxImageFactory::qxFindImageObject(const char* path) const {
    requirePath(path, "qxFindImageObject");
    // The extension only suggests a handler; its content probe must agree. Otherwise every handler
    // is probed in priority order, so a misnamed file is still recognised, and the suggested
    // handler may be probed a second time.
    QxBaseImage* byExtension = handlerForExtension(path);
    if (byExtension != nullptr && byExtension->qxSupportImageFile(path)) return byExtension;
    for (QxBaseImage* handler : imageObjects) {
        if (handler->qxSupportImageFile(path)) return handler;
    }
    return nullptr;
}

QxBaseImage* QxImageFactory::qxFindImageObject(const unsigned char* buffer, int32_t count) const {
    // A buffer has no name, so the choice rests on content probes alone, and the first handler
    // that accepts wins.
    for (QxBaseImage* handler : imageObjects) {
        if (handler->qxSupportImageFile(buffer, count)) return handler;
    }
    return nullptr;
}

QxImage QxImageFactory::qxLoadImage(const char* path, QxBaseImage* forced) const {
    requirePath(path, "qxLoadImage");
    // A path-based forced handler loads without being probed first. Any QxException it throws is
    // logged and swallowed, and the automatic choice follows. Exceptions of other types are not
    // caught and leave this function.
    if (forced != nullptr) {
        logOverride(*forced);
        try {
            return forced->qxLoadImage(path);
        } catch (const QxException& e) {
            logFallback("Error loading image : ", e);
        }
    }
    // The automatic choice can pick the forced handler itself, which then gets a second attempt at
    // the same file.
    const QxBaseImage* handler = qxFindImageObject(path);
    if (handler == nullptr) {
        QX_THROW(11, std::string("<QxImageFactory::qxLoadImage()> Unsupported file format ") + path);
    }
    QxLogger::qxGetInstance()->qxPrintf(kLogLevel, "loading image with %s\n", handler->qxGetName().c_str());
    return handler->qxLoadImage(path);
}

QxImage QxImageFactory::qxLoadImageFromFileBytes(const char* path, const unsigned char* bytes, int32_t count) const {
    requirePath(path, "qxLoadImageFromFileBytes");
    // The path supplies only the extension hint and the error text; every probe and the load
    // itself read `bytes`.
    const QxBaseImage* handler = handlerForExtension(path);
    if (handler == nullptr || !handler->qxSupportImageFile(bytes, count)) handler = qxFindImageObject(bytes, count);
    if (handler == nullptr) {
        QX_THROW(11, std::string("<QxImageFactory::qxLoadImage()> Unsupported file format ") + path);
    }
    QxLogger::qxGetInstance()->qxPrintf(kLogLevel, "loading image with %s\n", handler->qxGetName().c_str());
    return handler->qxLoadImage(bytes, count);
}

QxImage QxImageFactory::qxLoadImage(const unsigned char* buffer, int32_t count, QxBaseImage* forced) const {
    if (forced != nullptr) {
        logOverride(*forced);
        try {
            // Unlike the path form, the forced handler is probed first. If the probe says no,
            // control falls through to the automatic choice without any fallback message.
            if (forced->qxSupportImageFile(buffer, count)) return forced->qxLoadImage(buffer, count);
        } catch (const QxException& e) {
            logFallback("Error loading image : ", e);
        }
    }
    const QxBaseImage* handler = qxFindImageObject(buffer, count);
    if (handler == nullptr) {
        QX_THROW(11, "<QxImageFactory::qxLoadImage()> Unsupported image buffer");
    }
    return handler->qxLoadImage(buffer, count);
}

// Page loads take no forced handler. They use the same choice as qxFindImageObject(path),
// extension hint first.
QxImage QxImageFactory::qxLoadImageAtPage(const char* path, int32_t page) const {
    requirePath(path, "qxLoadImageAtPage");
    const QxBaseImage* handler = qxFindImageObject(path);
    if (handler == nullptr) {
        QX_THROW(11, std::string("<QxImageFactory::qxLoadImageAtPage()> Unsupported file format ") + path);
    }
    log("loading image with " + handler->qxGetName());
    return handler->qxLoadImageAtPage(path, page);
}

QxImage QxImageFactory::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    const QxBaseImage* handler = qxFindImageObject(buffer, count);
    if (handler == nullptr) {
        QX_THROW(11, "<QxImageFactory::qxLoadImageAtPage()> Unsupported image buffer");
    }
    return handler->qxLoadImageAtPage(buffer, count, page);
}

// The handler's return value is passed back unchanged.
int32_t QxImageFactory::qxVisitPages(const char* path, const QxPageVisitor& visit) const {
    requirePath(path, "qxVisitPages");
    const QxBaseImage* handler = qxFindImageObject(path);
    if (handler == nullptr) {
        QX_THROW(11, std::string("<QxImageFactory::qxVisitPages()> Unsupported file format ") + path);
    }
    return handler->qxVisitPages(path, visit);
}

int32_t QxImageFactory::qxVisitPages(const unsigned char* buffer, int32_t count, const QxPageVisitor& visit) const {
    const QxBaseImage* handler = qxFindImageObject(buffer, count);
    if (handler == nullptr) QX_THROW(11, "<QxImageFactory::qxVisitPages()> Unsupported image buffer");
    return handler->qxVisitPages(buffer, count, visit);
}

void QxImageFactory::qxSaveImage(const QxImage& image, const char* path, QxBaseImage* forced) const {
    requirePath(path, "qxSaveImage");
    if (forced != nullptr) {
        logOverride(*forced);
        try {
            saveReplacing(*forced, path, image);
            return;
        } catch (const QxException& e) {
            logFallback("Error saving image : ", e);
        }
    }
    // Saving picks a handler by extension alone, never by content. A path with no '.' is offered
    // whole: "output" asks each handler whether it supports "output".
    const char* ext = extensionOf(path);
    const std::string extension = ext != nullptr ? ext : path;
    // Handlers are asked in priority order, and the first that claims the extension writes the
    // file.
    for (const QxBaseImage* handler : imageObjects) {
        if (handler->qxSupportExtension(extension)) {
            saveReplacing(*handler, path, image);
            return;
        }
    }
    // Reached also when a forced save failed and no handler claims the extension, so the forced
    // handler's error appears only in the log.
    QX_THROW(11, "<QxImageFactory::qxSaveImage()> Unsupported file format " + extension);
}

int32_t QxImageFactory::qxGetTotalPages(const char* path) const {
    requirePath(path, "qxGetTotalPages");
    const QxBaseImage* handler = qxFindImageObject(path);
    // An unrecognised file gives 0 pages instead of throwing; only a null path throws.
    return handler != nullptr ? handler->qxGetTotalPages(path) : 0;
}

int32_t QxImageFactory::qxGetTotalPages(const unsigned char* buffer, int32_t count) const {
    const QxBaseImage* handler = qxFindImageObject(buffer, count);
    return handler != nullptr ? handler->qxGetTotalPages(buffer, count) : 0;
}

void QxImageFactory::qxPrintSupportedImageTypes() const {
    QxLogger* logger = QxLogger::qxGetInstance();
    logger->qxPrint("Supported Image types:\n ", kLogLevel);
    if (imageObjects.empty()) {
        logger->qxPrint("No supported image types!!", kLogLevel);
        return;
    }
    // Handlers are listed in priority order, the same order in which they are probed.
    for (const QxBaseImage* handler : imageObjects) {
        logger->qxPrintf(kLogLevel, "Name = %s, Ext = %s\n", handler->qxGetName().c_str(),
                         handler->qxGetExtensions().c_str());
    }
}
