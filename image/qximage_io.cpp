// File operations of the image: each forwards to the format factory.
#include "image/qximage.h"
#include "imageio/qximagefactory.h"

namespace {
const char* const kQxModule = "qximage";
}

// Both constructors load through the same path as qxLoadImage, so construction and reloading give
// the same result.
QxImage::QxImage(const char* path, QxBaseImage* handler) { qxLoadImage(path, handler); }

QxImage::QxImage(const unsigned char* buffer, int32_t size, QxBaseImage* handler) {
    qxLoadImage(buffer, size, handler);
}

// Assigns the factory's result over the whole object, so whatever the image held before is
// replaced; the handler is passed through unchanged.
void QxImage::qxLoadImage(const char* path, QxBaseImage* handler) {
    *this = QxImageFactory::qxGetInstance()->qxLoadImage(path, handler);
}

void QxImage::qxLoadImage(const unsigned char* buffer, int32_t size, QxBaseImage* handler) {
    *this = QxImageFactory::qxGetInstance()->qxLoadImage(buffer, size, handler);
}

// Only a missing buffer is refused here, with code 5, before the factory is reached; width and
// height are not checked.
void QxImage::qxSaveImage(const char* path, QxBaseImage* handler) const {
    if (data == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    QxImageFactory::qxGetInstance()->qxSaveImage(*this, path, handler);
}

// The page and page-count calls need no image object and return what the factory returns.
QxImage QxImage::qxLoadImageAtPage(const char* path, int32_t page) {
    return QxImageFactory::qxGetInstance()->qxLoadImageAtPage(path, page);
}

QxImage QxImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t size, int32_t page) {
    return QxImageFactory::qxGetInstance()->qxLoadImageAtPage(buffer, size, page);
}

int32_t QxImage::qxGetTotalPages(const char* path) {
    return QxImageFactory::qxGetInstance()->qxGetTotalPages(path);
}

int32_t QxImage::qxGetTotalPages(const unsigned char* buffer, int32_t size) {
    return QxImageFactory::qxGetInstance()->qxGetTotalPages(buffer, size);
}
