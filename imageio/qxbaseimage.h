#ifndef QX_IMAGEIO_QXBASEIMAGE_H
#define QX_IMAGEIO_QXBASEIMAGE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/qximage.h"

/// Appends to `tokens` the maximal runs of `text` that contain none of the
/// `delimiters`; empty runs are skipped (",a,,b," gives a and b).
void qxTokenize(const std::string& text, std::vector<std::string>& tokens,
                const std::string& delimiters = ",");

/// Receives the pages of a file in order: the page number (from 1) and its
/// image, which the visitor may keep (move from it). Returning false ends
/// the walk.
using QxPageVisitor = std::function<bool(int32_t page, QxImage& image)>;

/// The interface of one image file format. Each handler class has exactly
/// one instance (its static qxGetInstance) that lives until program exit.
/// "Buffer" means the encoded bytes and their count.
/// Notes:
///  (1) Constructing a handler does not register it: the factory registers
///      the built-in handlers when it is first built, so neither start-up
///      order can re-enter the other.
///  (2) Failures are thrown as QxException; probes throw when they cannot
///      open their file.
class QxBaseImage {
public:
    /// Stores the three values; the extension list (comma-separated, no
    /// dots) is kept in lower case.
    QxBaseImage(const std::string& name, const std::string& extensions, int32_t priority);
    virtual ~QxBaseImage();

    QxBaseImage(const QxBaseImage&) = delete;
    QxBaseImage& operator=(const QxBaseImage&) = delete;

    /// Whether this handler recognises the content of the file or buffer.
    virtual bool qxSupportImageFile(const char* path) const = 0;
    virtual bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const = 0;
    virtual void qxSaveImage(const char* path, const QxImage& image) const = 0;
    virtual QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const = 0;
    virtual QxImage qxLoadImage(const char* path) const = 0;
    virtual int32_t qxGetTotalPages(const char* path) const = 0;
    virtual int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const = 0;
    /// `page` counts from 1.
    virtual QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const = 0;
    virtual QxImage qxLoadImageAtPage(const char* path, int32_t page) const = 0;

    /// Decodes the pages of the file or buffer in order and hands each to
    /// `visit`; returns how many were handed over. The default counts the
    /// pages and loads each with qxLoadImageAtPage, which suits single-page
    /// formats; a multi-page format overrides it to pass through its pages
    /// once, so a walk costs as much as reading the file.
    /// Notes:
    ///  (1) A page that fails ends the walk with its exception; the pages
    ///      before it have been visited.
    virtual int32_t qxVisitPages(const char* path, const QxPageVisitor& visit) const;
    virtual int32_t qxVisitPages(const unsigned char* buffer, int32_t count, const QxPageVisitor& visit) const;

    std::string qxGetName() const { return name; }
    std::string qxGetExtensions() const { return extensions; }
    int32_t qxGetPriority() const { return priority; }
    void qxSetPriority(int32_t value) { priority = value; }
    /// True when `fileExt`, in lower case, is one of the extensions exactly
    /// ("JPG" and "jpeg" select the JPEG handler).
    bool qxSupportExtension(const std::string& fileExt) const;

    /// The page rule of the single-page formats: returns 0 when `page` may
    /// be loaded from an input of `totalPages` pages, else the error code
    /// with `message` set: 15 for a page below 1, 8 for a page past the last.
    /// `className` names the handler in the message. The handler throws.
    static int32_t qxCheckSinglePage(const char* className, int32_t page, int32_t totalPages,
                                     std::string& message);

    /// The same rule, throwing: a QxException with that code and message,
    /// reported under the handler's source `module`.
    static void qxRequireSinglePage(const char* className, int32_t page, int32_t totalPages, const char* module);

private:
    std::string name;
    std::string extensions;
    int32_t priority;
};

#endif
