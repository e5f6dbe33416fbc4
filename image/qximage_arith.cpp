// Pixel arithmetic and compositing of QxImage: the negative, adding and
// subtracting an image placed at an offset, and pasting one image into
// another.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"
#include "image/qximageops.h"
#include "image/qxlogger.h"

namespace {
const char* const kQxModule = "qximage";

// Every row byte complemented, in a new image with a default header. For
// 24-bit images this equals negating the three planes and merging them.
QxImage complemented(const QxImage& source) {
    QxImage result = QxImage::qxCreateForOverwrite(source.qxGetWidth(), source.qxGetHeight(), source.qxGetDepth());
    const std::size_t count = static_cast<std::size_t>(source.qxGetRowBytes()) * source.qxGetHeight();
    const unsigned char* in = source.qxGetData();
    unsigned char* out = result.qxGetData();
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(~in[i]);
    return result;
}

// ---- add and subtract -------------------------------------------------------

enum class Combine { Add, Subtract };

struct CombineTexts {
    const char* noData;
    const char* tooBig;
    const char* depthMismatch;
    const char* unknownDepth;
};

// Combines the bytes of `other` into the covered rectangle of `target`, row
// by row: add keeps (target + other) mod 256, subtract (other - target) mod
// 256. `firstByte` and `length` count bytes, so one loop serves 8- and
// 24-bit pixels (the rule is the same for every byte of a pixel).
void combineBytes(QxImage& target, const QxImage& other, int32_t firstByte, int32_t y, Combine op) {
    const int32_t length = other.qxGetRowBytes();
    for (int32_t r = 0; r < other.qxGetHeight(); ++r) {
        const unsigned char* o = qxRowOf(other, r);
        unsigned char* t = qxRowOf(target, y + r) + firstByte;
        if (op == Combine::Add) {
            for (int32_t i = 0; i < length; ++i) t[i] = static_cast<unsigned char>(t[i] + o[i]);
        } else {
            for (int32_t i = 0; i < length; ++i) t[i] = static_cast<unsigned char>(o[i] - t[i]);
        }
    }
}

// 1-bit images, through grey: inside the covered rectangle every pixel that
// is black in `other` becomes black (add: the union of the black pixels) or
// white (subtract: other's black erased), then back to 1 bit at 127. The
// other image is converted privately, never in the caller's object.
QxImage combineBits(const QxImage& self, const QxImage& other, int32_t x, int32_t y, Combine op) {
    const QxImage otherGrey = QxBitsPerPixelConverter::qxBinary2Gray(other);
    QxImage grey = QxBitsPerPixelConverter::qxBinary2Gray(self);
    const unsigned char mark = op == Combine::Add ? 0 : 255;
    for (int32_t r = 0; r < otherGrey.qxGetHeight(); ++r) {
        const unsigned char* o = qxRowOf(otherGrey, r);
        unsigned char* g = qxRowOf(grey, y + r) + x;
        for (int32_t c = 0; c < otherGrey.qxGetWidth(); ++c) {
            if (o[c] == 0) g[c] = mark;
        }
    }
    return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(grey, 127);
}

QxImage combineImages(const QxImage& self, const QxImage& other, int32_t x, int32_t y, Combine op,
                      const CombineTexts& texts) {
    qxRequirePixels(self, texts.noData);
    qxRequirePixels(other, texts.noData);
    if (!qxPlacementFits(x, y, other.qxGetWidth(), other.qxGetHeight(), self.qxGetWidth(), self.qxGetHeight())) {
        QX_THROW(9, texts.tooBig);
    }
    if (self.qxGetDepth() != other.qxGetDepth()) {
        QX_THROW(3, texts.depthMismatch);
    }
    switch (self.qxGetDepth()) {
        case 8: {
            QxImage result(self);  // header and tags kept
            combineBytes(result, other, x, y, op);
            return result;
        }
        case 24: {
            // The per-plane result carries a default header, as merged planes do.
            QxImage result = QxImage::qxCreateForOverwrite(self.qxGetWidth(), self.qxGetHeight(), 24);
            std::memcpy(result.qxGetData(), self.qxGetData(),
                        static_cast<std::size_t>(self.qxGetRowBytes()) * self.qxGetHeight());
            combineBytes(result, other, 3 * x, y, op);
            return result;
        }
        case 1:
            return combineBits(self, other, x, y, op);
        default:
            QX_THROW(11, texts.unknownDepth);
    }
}

// ---- paste --------------------------------------------------------------------

// Copies `count` packed pixels from `src` to the row `dst` starting at pixel
// column x, each bit to its own column; the other bits of `dst` are kept.
// Only bytes holding a pasted pixel are written, so a placement that fits
// never touches a byte past the end of the row.
void pasteBitRow(const unsigned char* src, int32_t count, unsigned char* dst, int32_t x) {
    const int shift = x & 7;
    unsigned char* out = dst + (x >> 3);
    const int32_t bytes = (count + 7) / 8;
    for (int32_t n = 0; n < bytes; ++n) {
        const int32_t left = count - 8 * n;
        const unsigned mask = left >= 8 ? 0xFFu : (0xFF00u >> left) & 0xFFu;
        // Spread the byte over two target bytes: bit b (from the left) lands
        // at bit b + shift of the 16-bit pair out[n], out[n + 1].
        const unsigned m16 = mask << (8 - shift);
        const unsigned v16 = (src[n] & mask) << (8 - shift);
        out[n] = static_cast<unsigned char>((out[n] & ~(m16 >> 8)) | (v16 >> 8));
        if ((m16 & 0xFFu) != 0) {
            out[n + 1] = static_cast<unsigned char>((out[n + 1] & ~m16) | (v16 & 0xFFu));
        }
    }
}

// The row worker of every paste: `source` (of the target's depth, placement
// already checked) is copied into `target` at (x, y).
void pasteRows(QxImage& target, const QxImage& source, int32_t x, int32_t y) {
    const int32_t depth = source.qxGetDepth();
    if (depth != 1 && depth != 8 && depth != 24) {
        throw QxException(11, "<Qximage::qxPasteIncompitable file format", nullptr, 0);
    }
    for (int32_t r = 0; r < source.qxGetHeight(); ++r) {
        const unsigned char* src = qxRowOf(source, r);
        unsigned char* dst = qxRowOf(target, y + r);
        if (depth == 1) {
            pasteBitRow(src, source.qxGetWidth(), dst, x);
        } else {
            std::memcpy(dst + static_cast<std::size_t>(x) * (depth / 8), src,
                        static_cast<std::size_t>(source.qxGetRowBytes()));
        }
    }
}

// The checks of the two 8-bit pastes: data, placement, then depth.
void checkBytePaste(const QxImage& self, const QxImage& other, int32_t x, int32_t y, const char* noData,
                    const char* tooBig, const char* notBytes) {
    qxRequirePixels(self, noData);
    qxRequirePixels(other, noData);
    if (!qxPlacementFits(x, y, other.qxGetWidth(), other.qxGetHeight(), self.qxGetWidth(), self.qxGetHeight())) {
        QX_THROW(9, tooBig);
    }
    if (self.qxGetDepth() != 8 || other.qxGetDepth() != 8) {
        QX_THROW(7, notBytes);
    }
}

// `image` converted up to `depth` (8 or 24) with the level-2 warning that
// names the converting operation.
QxImage promoted(const QxImage& image, int32_t depth, const char* greyWarning, const char* colourWarning) {
    const bool grey = depth == 8;
    QxImage result = QxBitsPerPixelConverter::qxConvertImage(image, grey ? QX_BYTE : QX_COLOR);
    QxLogger::qxGetInstance()->qxPrint(grey ? greyWarning : colourWarning, 2);
    return result;
}
}  // namespace

// ---------------------------------------------------------------------------
// Negative

QxImage QxImage::qxReverseByteImage() const {
    qxRequirePixels(*this, "<QxImage::qxReverseByteImage()> Image Data is NULL!");
    if (head.depth != 8 && head.depth != 1) {
        QX_THROW(7, "<QxImage::qxReverseByteImage() Byte or Binary images are expected in qxReverseByteImage!");
    }
    return complemented(*this);
}

QxImage QxImage::qxReverseImage() const {
    qxRequirePixels(*this, "<QxImage::qxReverseImage()> Image Data is NULL!");
    if (head.depth == 1 || head.depth == 8) return qxReverseByteImage();
    if (head.depth == 24) return complemented(*this);
    QX_THROW(11, "<QxImage::qxReverseImage()> QxImage::qxReverseImage() Unknow Image format. Only supports 1, "
                 "8 and 24 bit images");
}

// ---------------------------------------------------------------------------
// Add and subtract

QxImage QxImage::qxAddImage(const QxImage& other, int32_t x, int32_t y) const {
    static const CombineTexts texts{
        "<QxImage::qxAddImage()> Image Data is NULL!", "<QxImage::qxAddImage()> Add image is too big!",
        "<QxImage::qxAddImage()> Both colors must have same color depth",
        "<QxImage::qxAddImage()> Unknow Image format. Only supports 1, 8 and 24 bit images"};
    return combineImages(*this, other, x, y, Combine::Add, texts);
}

QxImage QxImage::qxSubtractImage(const QxImage& other, int32_t x, int32_t y) const {
    static const CombineTexts texts{
        "<QxImage::qxSubtractImage()> Image Data is NULL!", "<QxImage::qxSubtractImage()>Add image is too big!",
        "<QxImage::qxSubtractImage()>Both colors must have same color depth",
        "<QxImage::qxSubtractImage()> Unknow Image format. Only supports 1, 8 and 24 bit images"};
    return combineImages(*this, other, x, y, Combine::Subtract, texts);
}

// ---------------------------------------------------------------------------
// Paste

void QxImage::qxPasteInByteImage(const QxImage& other, int32_t x, int32_t y) {
    // The row worker of qxPasteInImage: any depth that has rows to copy
    // (1, 8, 24), both images alike. The placement is checked in pixels
    // and 1-bit rows are copied bit by bit, so no x writes past a row.
    qxRequirePixels(*this, "<QxImage::qxPasteInByteImage()> Image Data is NULL!");
    qxRequirePixels(other, "<QxImage::qxPasteInByteImage()> Image Data is NULL!");
    if (!qxPlacementFits(x, y, other.head.width, other.head.height, head.width, head.height)) {
        QX_THROW(9, "<QxImage::qxPasteInByteImage()> Paste image is too big!");
    }
    const auto pastable = [](int32_t depth) { return depth == 1 || depth == 8 || depth == 24; };
    if (!pastable(head.depth) || !pastable(other.head.depth)) {
        QX_THROW(11, "<QxImage::qxPasteInByteImage()> Only 1, 8 and 24 bit images can be pasted");
    }
    if (head.depth != other.head.depth) {
        QX_THROW(7, "<QxImage::qxPasteInByteImage()> Both images must have the same depth");
    }
    pasteRows(*this, other, x, y);
}

QxImage QxImage::qxPasteByteImage(const QxImage& other, int32_t x, int32_t y) const {
    checkBytePaste(*this, other, x, y, "<QxImage::qxPasteByteImage()> Image Data is NULL!",
                   "Paste image is too big!",
                   "<QxImage::qxPasteByteImage()> Byte images are expected in qxPasteByteImage!");
    QxImage result(*this);
    pasteRows(result, other, x, y);
    return result;
}

void QxImage::qxPasteInImage(const QxImage& other, int32_t x, int32_t y) {
    qxRequirePixels(*this, "<QxImage::qxPasteInImage()> Image Data is NULL!");
    qxRequirePixels(other, "<QxImage::qxPasteInImage()> Image Data is NULL!");
    if (!qxPlacementFits(x, y, other.head.width, other.head.height, head.width, head.height)) {
        QX_THROW(9, "Paste image is too big!");
    }
    if (other.head.depth < head.depth) {
        if (head.depth != 8 && head.depth != 24) {
            throw QxException(11, "<Qximage::qxPasteIncompitable file format", nullptr, 0);
        }
        pasteRows(*this,
                  promoted(other, head.depth, "Warning....qxPasteInImage() returning grayscale image\n",
                           "Warning....qxPasteInImage() returning color image\n"),
                  x, y);
        return;
    }
    if (head.depth < other.head.depth) {
        throw QxException(11, "<QxImage::qxPastInImage()> Invalid Depth Value", nullptr, 0);
    }
    pasteRows(*this, other, x, y);
}

QxImage QxImage::qxPasteImage(const QxImage& other, int32_t x, int32_t y) const {
    qxRequirePixels(*this, "<QxImage::qxPasteImage()> Image Data is NULL!");
    if (head.depth >= other.head.depth) {
        QxImage result(*this);
        result.qxPasteInImage(other, x, y);
        return result;
    }
    if (other.head.depth != 8 && other.head.depth != 24) {
        throw QxException(11, "<Qximage::qxPasteImage> Incompitable file format", nullptr, 0);
    }
    QxImage result = promoted(*this, other.head.depth, "Warning....qxPasteImage() returning grayscale image\n",
                              "Warning....qxPasteImage() returning color image\n");
    result.qxPasteInImage(other, x, y);
    return result;
}
