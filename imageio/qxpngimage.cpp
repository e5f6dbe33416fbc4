// PNG handler over libpng 1.6.
//
// libpng reports errors by calling the error function, which must not
// return. Ours records the message and longjmps back to the setjmp in
// readHeader, readPixels or writeRows. Those frames hold only plain values
// and throw the QxException themselves once libpng's frames are gone; the
// read and write structures, the file and the memory file are owned by
// guards in their callers, which hold no setjmp, so every exit releases them.
#include "imageio/qxpngimage.h"

#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxmemoryfile.h"
#include "imageio/qxresolution.h"

namespace {
const char* const kQxModule = "qxpngimage";

constexpr int kSignatureBytes = 8;

// ---------------------------------------------------------------------------
// libpng callbacks

void onError(png_structp png, png_const_charp message) {
    QxLogger::qxGetInstance()->qxPrintf(2, "libPNG Error %s\n", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp /*png*/, png_const_charp message) {
    QxLogger::qxGetInstance()->qxPrintf(2, "libPNG WarningL %s\n", message);
}

// libpng's read function over a memory-file handle (the I/O pointer).
void readFromMemoryFile(png_structp png, png_bytep data, png_size_t length) {
    const int handle = *static_cast<const int*>(png_get_io_ptr(png));
    if (length > static_cast<png_size_t>(INT_MAX) ||
        mem_read(handle, data, static_cast<int>(length)) != static_cast<int>(length)) {
        png_error(png, "Read Error");
    }
}

// ---------------------------------------------------------------------------
// Guards

// The read structure and its info structure, destroyed together.
class ReadStructs {
public:
    ReadStructs() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~ReadStructs() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    ReadStructs(const ReadStructs&) = delete;
    ReadStructs& operator=(const ReadStructs&) = delete;
    bool ok() const { return png != nullptr && info != nullptr; }

    png_structp png = nullptr;
    png_infop info = nullptr;
};

class WriteStructs {
public:
    WriteStructs() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~WriteStructs() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
    WriteStructs(const WriteStructs&) = delete;
    WriteStructs& operator=(const WriteStructs&) = delete;
    bool ok() const { return png != nullptr && info != nullptr; }

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// ---------------------------------------------------------------------------
// Decoding

// The header after the transformations, in plain fields.
struct Header {
    uint32_t width;
    uint32_t height;
    int colorType;
    int depth;  // bits per pixel of the transformed rows
    png_size_t rowBytes;
    bool interlaced;
    bool alpha;  // rows carry an alpha sample to composite onto white
    png_uint_32 xPixelsPerMetre;  // the pHYs values (pixels per metre when physInMetres)
    png_uint_32 yPixelsPerMetre;
    bool hasPhys;
    bool physInMetres;
};

// Reads the chunks before the pixels and requests the transformations.
// With `flatten`, transparency (an alpha channel or a tRNS chunk) becomes an
// 8-bit alpha sample to composite; without, an alpha channel is refused
// later and tRNS is ignored (palettes expand it and are refused).
// A libpng error here (a file cut or damaged in its header) throws code 1.
void readHeader(png_structp png, png_infop info, bool flatten, Header* header) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        QX_THROW(1, "<QxPNGImage::qxLoadImage(...)> Unable to create PNG struct.");
    }
    png_set_sig_bytes(png, kSignatureBytes);
    // Only IHDR, PLTE, IDAT, IEND and pHYs shape the image. libpng allocates
    // the declared length of a text, profile or palette-suggestion chunk
    // before reading it, so a few bytes could demand gigabytes; the others
    // are skipped unread instead.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, reinterpret_cast<png_const_bytep>("pHYs"), 1);
    png_read_info(png, info);
    header->colorType = png_get_color_type(png, info);
    if ((header->colorType & PNG_COLOR_MASK_ALPHA) != 0 && !flatten) return;
    if (flatten && png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);

    const int bitDepth = png_get_bit_depth(png, info);
    if (bitDepth == 16) png_set_strip_16(png);  // keeps the high byte
    if (header->colorType == PNG_COLOR_TYPE_GRAY && (bitDepth == 2 || bitDepth == 4)) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (header->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->depth = png_get_bit_depth(png, info) * png_get_channels(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    header->alpha = flatten && (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    header->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    int unit = PNG_RESOLUTION_UNKNOWN;
    header->hasPhys = png_get_pHYs(png, info, &header->xPixelsPerMetre, &header->yPixelsPerMetre, &unit) != 0 &&
                      header->xPixelsPerMetre > 0 && header->yPixelsPerMetre > 0;
    header->physInMetres = unit == PNG_RESOLUTION_METER;
}

// pHYs in metres gives dots per inch; a pHYs of unknown unit only an aspect
// ratio (kept as the resolutions, not in inches, as JPEG density unit 0
// gives it); without pHYs the resolutions are 0. Only the first is known.
void setDecodedResolution(QxImage& image, const Header& header) {
    if (!header.hasPhys) {
        qxSetDecodedHead(image, 0.0f, 0.0f, true);
    } else if (header.physInMetres) {
        qxSetDecodedHead(image, qxDotsPerInchFromPerMetre(header.xPixelsPerMetre),
                         qxDotsPerInchFromPerMetre(header.yPixelsPerMetre), true);
    } else {
        qxSetDecodedHead(image, static_cast<float>(header.xPixelsPerMetre),
                         static_cast<float>(header.yPixelsPerMetre), false);
    }
    image.qxSetResolutionKnown(header.hasPhys && header.physInMetres);
}

// Decodes every row (all passes of an interlaced file) into `rows`.
void readPixels(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        QX_THROW(1, "<QxPNGImage::qxProcessImage()> Error during image read.");
    }
    png_read_image(png, rows);
}

std::vector<png_bytep> rowPointers(const QxImage& image) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.qxGetHeight()));
    const std::size_t rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = image.qxGetData() + y * rowBytes;
    return rows;
}

// Composites rows of grey + alpha or RGB + alpha (8 bits each) onto white,
// (c a + 255 (255 - a) + 127) / 255 per channel, into rows without alpha.
void flattenRows(const unsigned char* in, std::size_t inRowBytes, QxImage& image, int channels) {
    const auto width = static_cast<std::size_t>(image.qxGetWidth());
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        const unsigned char* pixel = in + y * inRowBytes;
        unsigned char* out = image.qxGetData() + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x, pixel += channels + 1, out += channels) {
            const unsigned a = pixel[channels];
            for (int c = 0; c < channels; ++c) {
                out[c] = static_cast<unsigned char>((pixel[c] * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
    }
}

// Decodes rows with alpha into scratch rows and composites them onto white.
QxImage decodeFlattened(png_structp png, const Header& header) {
    const auto width = static_cast<int32_t>(header.width);
    const auto height = static_cast<int32_t>(header.height);
    const int channels = header.depth == 16 ? 1 : 3;  // grey or RGB, each with alpha
    if (header.depth != 16 && header.depth != 32) QX_THROW(3, "<QxPNGImage::qxProcessImage()> Unsupported png type");
    if (header.rowBytes != static_cast<png_size_t>(width) * (channels + 1)) {
        QX_THROW(3, "<QxPNGImage::qxProcessImage()> Unsupported png type");
    }
    // Interlaced passes fill a row piece by piece, so the rows start defined.
    const std::size_t bytes = header.rowBytes * header.height;
    QxPixelBuffer scratch(qxAllocPixels(bytes));
    if (header.interlaced) std::memset(scratch.get(), 0, bytes);
    std::vector<png_bytep> rows(header.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = scratch.get() + y * header.rowBytes;
    readPixels(png, rows.data());
    QxImage image = QxImage::qxCreateForOverwrite(width, height, channels == 1 ? 8 : 24);
    flattenRows(scratch.get(), header.rowBytes, image, channels);
    return image;
}

QxImage decodeRows(png_structp png, const Header& header) {
    if (header.depth != 1 && header.depth != 8 && header.depth != 24) {
        QX_THROW(3, "<QxPNGImage::qxProcessImage()> Unsupported png type");
    }
    const auto width = static_cast<int32_t>(header.width);
    const auto height = static_cast<int32_t>(header.height);
    // Interlaced passes fill a row piece by piece, so those rows start
    // defined; a plain file overwrites every byte.
    QxImage image = header.interlaced ? QxImage(width, height, header.depth)
                                      : QxImage::qxCreateForOverwrite(width, height, header.depth);
    if (static_cast<png_size_t>(image.qxGetRowBytes()) != header.rowBytes) {
        QX_THROW(3, "<QxPNGImage::qxProcessImage()> Unsupported png type");
    }
    std::vector<png_bytep> rows = rowPointers(image);
    readPixels(png, rows.data());
    if (header.depth == 1) qxClearBinaryPadding(image.qxGetData(), width, height, image.qxGetRowBytes());
    return image;
}

// Decodes once the signature has been consumed and the source is set.
QxImage processImage(png_structp png, png_infop info) {
    Header header{};
    readHeader(png, info, qxGetLoadOptions().flattenAlpha, &header);
    if ((header.colorType & PNG_COLOR_MASK_ALPHA) != 0 && !header.alpha) {
        QX_THROW(3, "<QxPNGImage::qxProcessImage()> Unsupported PNG type: Alpha Component stripping "
                    "will result in image corruption");
    }
    QX_CHECK_PIXEL_LIMIT(header.width, header.height, 13, "<QxPNGImage::qxProcessImage()>");
    QxImage image = header.alpha ? decodeFlattened(png, header) : decodeRows(png, header);

    setDecodedResolution(image, header);
    return image;
}

void requireReadStructs(const ReadStructs& structs) {
    if (!structs.ok()) QX_THROW(5, "<QxPNGImage::qxLoadImage()> Unable to create PNG struct.");
}

[[noreturn]] void throwBadSignature() {
    QX_THROW(7, "<QxPNGImage::qxLoadImage()> PNG header did not match expected.");
}

bool isSignature(const unsigned char* bytes) { return png_sig_cmp(bytes, 0, kSignatureBytes) == 0; }

// ---------------------------------------------------------------------------
// Encoding

// A save keeps the page's scale: pHYs in pixels per metre for a resolution
// in dots per inch, of unknown unit for an aspect ratio, none otherwise.
void setPhys(png_structp png, png_infop info, const QxImage& image) {
    if (qxHasAbsoluteResolution(image)) {
        const uint32_t x = qxPerMetreFromDotsPerInch(image.qxGetXResolution());
        const uint32_t y = qxPerMetreFromDotsPerInch(image.qxGetYResolution());
        if (x > 0 && y > 0) png_set_pHYs(png, info, x, y, PNG_RESOLUTION_METER);
    } else if (qxHasAspectOnlyResolution(image)) {
        const auto ratio = [](float v) {
            return v >= 0.5f && v < 2147483647.0f ? static_cast<uint32_t>(std::lround(v)) : 0u;
        };
        const uint32_t x = ratio(image.qxGetXResolution());
        const uint32_t y = ratio(image.qxGetYResolution());
        if (x > 0 && y > 0) png_set_pHYs(png, info, x, y, PNG_RESOLUTION_UNKNOWN);
    }
}

void writeRows(png_structp png, png_infop info, std::FILE* file, const QxImage* image, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        QX_THROW(1, "<QxPNGImage::qxSaveImage()> Error during image write.");
    }
    png_init_io(png, file);
    const int depth = image->qxGetDepth();
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->qxGetWidth()),
                 static_cast<png_uint_32>(image->qxGetHeight()), depth == 1 ? 1 : 8,
                 depth == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    setPhys(png, info, *image);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
}
}  // namespace

// ---------------------------------------------------------------------------
// QxPNGImage

QxPNGImage::QxPNGImage() : QxBaseImage("PNG", "png", 5) {}

QxPNGImage* QxPNGImage::qxGetInstance() {
    static QxPNGImage instance;
    return &instance;
}

bool QxPNGImage::qxSupportImageFile(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(1, "<QxPNGImage::qxSupportImageFile()> File could not be opened.");
    unsigned char signature[kSignatureBytes];
    return std::fread(signature, 1, kSignatureBytes, file.get()) == kSignatureBytes && isSignature(signature);
}

bool QxPNGImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    return buffer != nullptr && count >= kSignatureBytes && isSignature(buffer);
}

QxImage QxPNGImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    if (!qxSupportImageFile(buffer, count)) throwBadSignature();
    QxMemoryFileEntry memory(buffer, count);
    unsigned char signature[kSignatureBytes];
    if (memory.handle() < 0 || mem_read(memory.handle(), signature, kSignatureBytes) != kSignatureBytes) {
        QX_THROW(1, "<QxPNGImage::qxLoadImage()> Memory file could not be opened.");
    }
    ReadStructs structs;
    requireReadStructs(structs);
    png_set_read_fn(structs.png, memory.handleAddress(), readFromMemoryFile);
    return processImage(structs.png, structs.info);
}

QxImage QxPNGImage::qxLoadImage(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(1, "<QxPNGImage::qxLoadImage()> File could not be opened.");
    unsigned char signature[kSignatureBytes];
    if (std::fread(signature, 1, kSignatureBytes, file.get()) != kSignatureBytes || !isSignature(signature)) {
        throwBadSignature();
    }
    ReadStructs structs;
    requireReadStructs(structs);
    png_init_io(structs.png, file.get());
    return processImage(structs.png, structs.info);
}

void QxPNGImage::qxLoadImage(const char* path, QxImage& image) const { image = qxLoadImage(path); }

int32_t QxPNGImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxPNGImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxPNGImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    qxRequireSinglePage("QxPNGImage", page, qxGetTotalPages(buffer, count), kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxPNGImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxPNGImage", page, qxGetTotalPages(path), kQxModule);
    return qxLoadImage(path);
}

void QxPNGImage::qxSaveImage(const char* path, const QxImage& image) const {
    if (image.qxGetData() == nullptr) QX_THROW(5, "Image Data is NULL!");
    const int32_t depth = image.qxGetDepth();
    // Checked before the file is created, so a refused save leaves no file.
    if (depth != 1 && depth != 8 && depth != 24) {
        QX_THROW(11, "<QxPNGImage::qxSaveImage()> Only 1, 8 and 24 bit images can be saved");
    }
    QxFilePtr file(path != nullptr ? std::fopen(path, "wb") : nullptr);
    if (file == nullptr) QX_THROW(1, "<QxPNGImage::qxSaveImage()> File could not be opened.");
    WriteStructs structs;
    if (!structs.ok()) QX_THROW(5, "<QxPNGImage::qxSaveImage()> Unable to create PNG struct.");
    // libpng only reads the rows it is given.
    std::vector<png_bytep> rows = rowPointers(image);
    writeRows(structs.png, structs.info, file.get(), &image, rows.data());
    if (std::fclose(file.release()) != 0) {
        QX_THROW(1, "<QxPNGImage::qxSaveImage()> Error during image write.");
    }
}

void QxPNGImage::qxSaveImage(const char* /*path*/, const QxImage& /*image*/, int32_t /*compressionType*/) const {
    QX_THROW(3, "<QxPNGImage::qxSaveImage(compression_type)> Not Yet Implemented!");
}
