// TIFF handler over libtiff 4.
//
// Every libtiff handle is opened with options that route libtiff's messages
// to this handler instead of standard error: warnings go to the logger,
// the first error is kept and appended to the exception that follows.
// In-memory input and output go through the memory-file table, adapted to
// libtiff's client I/O procedures below.
#include "imageio/qxtiffimage.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <tiffio.h>

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxmemoryfile.h"

namespace {
const char* const kQxModule = "qxtiffimage";

constexpr float kDefaultResolution = 200.0f;
constexpr int kProbeBytes = 4;

// ---------------------------------------------------------------------------
// Messages and handles

// libtiff's first error on one handle; appended to our exception text.
struct TiffMessages {
    std::string firstError;
};

int onError(TIFF* /*tif*/, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->firstError = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    }
    return 1;  // handled: libtiff prints nothing
}

int onWarning(TIFF* /*tif*/, void* /*user*/, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    QxLogger::qxGetInstance()->qxPrintf(2, "libtiff warning: %s: %s\n", module != nullptr ? module : "", text);
    return 1;
}

// ---- client I/O over a memory-file handle (the thandle_t points at it)

int handleOf(thandle_t client) { return *static_cast<const int*>(client); }

tmsize_t readProc(thandle_t client, void* data, tmsize_t size) {
    if (size < 0 || size > INT_MAX) return -1;
    return mem_read(handleOf(client), data, static_cast<int>(size));
}

tmsize_t writeProc(thandle_t client, void* data, tmsize_t size) {
    if (size < 0 || size > INT_MAX) return -1;
    return mem_write(handleOf(client), data, static_cast<int>(size));
}

toff_t seekProc(thandle_t client, toff_t offset, int whence) {
    if (offset > static_cast<toff_t>(INT_MAX)) return static_cast<toff_t>(-1);
    const int position = mem_seek(handleOf(client), static_cast<int>(offset), whence);
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

// The entry belongs to its QxMemoryFileEntry, which closes it.
int closeProc(thandle_t /*client*/) { return 0; }

toff_t sizeProc(thandle_t client) {
    const int size = mem_size(handleOf(client));
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

int mapProc(thandle_t client, void** base, toff_t* size) {
    void* data = nullptr;
    int bytes = 0;
    if (mem_map(handleOf(client), &data, &bytes) != 0) return 0;
    *base = data;
    *size = static_cast<toff_t>(bytes);
    return 1;
}

void unmapProc(thandle_t /*client*/, void* /*base*/, toff_t /*size*/) {}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

// One open libtiff handle with its messages; closed on destruction.
class TiffHandle {
public:
    TiffHandle() = default;
    ~TiffHandle() { close(); }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    bool openPath(const char* path, const char* mode) {
        const auto options = makeOptions();
        tif = TIFFOpenExt(path, mode, options.get());
        return tif != nullptr;
    }
    bool openMemory(int* handle, const char* mode) {
        if (*handle < 0) return false;
        const auto options = makeOptions();
        tif = TIFFClientOpenExt("", mode, handle, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                unmapProc, options.get());
        return tif != nullptr;
    }
    void close() {
        if (tif != nullptr) TIFFClose(tif);
        tif = nullptr;
    }
    TIFF* get() const { return tif; }
    /// `text`, followed by libtiff's error when it gave one.
    std::string explain(const std::string& text) const {
        return messages.firstError.empty() ? text : text + " (" + messages.firstError + ")";
    }

private:
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> makeOptions() {
        std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
        if (options == nullptr) QX_THROW(13, "<QxTIFFImage> Could not allocate libtiff options");
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
        // libtiff's own buffers (strips, tables) stay within a bound tied to
        // the pixel limit: eight bytes per allowed pixel.
        const uint64_t limit = std::min<uint64_t>(qxGetMaxImagePixels(), uint64_t(1) << 40) * 8 + (1 << 20);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
        return options;
    }

    TiffMessages messages;  // outlives tif: libtiff points at it
    TIFF* tif = nullptr;
};

[[noreturn]] void throwOpenFailure(const TiffHandle& tiff, const char* operation) {
    QX_THROW(4, tiff.explain(std::string("<QxTIFFImage::") + operation + "()> Could not open incoming image"));
}

// ---------------------------------------------------------------------------
// Page decoding

// The fields of one directory that select and size the decoding.
struct PageFields {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 0;
    float xResolution = kDefaultResolution;
    float yResolution = kDefaultResolution;
    bool resolutionInInches = false;
    bool resolutionKnown = false;  // both tags and an absolute unit
};

void readResolution(TIFF* tif, PageFields& fields) {
    QxLogger* logger = QxLogger::qxGetInstance();
    const bool haveX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &fields.xResolution) != 0;
    if (!haveX) {
        fields.xResolution = kDefaultResolution;
        logger->qxPrintf(2, "WARNING in TIFF qxLoadImage(): Failed to get horizontal resolution of tiff image. "
                            "Setting to 200 dpi\n");
    }
    const bool haveY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &fields.yResolution) != 0;
    if (!haveY) {
        fields.yResolution = kDefaultResolution;
        logger->qxPrintf(2, "WARNING in pgOpenTiffDD(): Failed to get vertical resolution of tiff image. "
                            "Setting to 200 dpi\n");
    }
    uint16_t unit = 0;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) == 0) {
        fields.resolutionInInches = false;
        logger->qxPrintf(2, "WARNING in QxTiffImage(): Failed to read resolution unit, assuming none\n");
    } else if (unit == RESUNIT_CENTIMETER) {
        fields.xResolution *= 2.54f;
        fields.yResolution *= 2.54f;
        fields.resolutionInInches = true;
    } else {
        fields.resolutionInInches = unit != RESUNIT_NONE;
    }
    fields.resolutionKnown = fields.resolutionInInches && haveX && haveY;
}

PageFields readFields(TIFF* tif) {
    PageFields fields;
    readResolution(tif, fields);
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &fields.width) == 0) {
        QX_THROW(12, "<QxTIFFImage::qxLoadImage()> Image does not define its width");
    }
    if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &fields.height) == 0) {
        QX_THROW(12, "<QxTIFFImage::qxLoadImage()> Image does not define its height");
    }
    if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &fields.bitsPerSample) == 0) fields.bitsPerSample = 1;
    uint16_t planar = 0;
    if (TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) == 0) {
        QX_THROW(12, "<QxTIFFImage::qxLoadImage()> Either undefined or unsupported TIFFTAG_PLANARCONFIG");
    }
    if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &fields.samplesPerPixel) == 0) fields.samplesPerPixel = 1;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &fields.photometric) == 0) {
        QX_THROW(12, "<QxTIFFImage::qxLoadImage()> Image has an undefined photometric interpretation");
    }
    QxLogger* logger = QxLogger::qxGetInstance();
    logger->qxPrint("TIFFTAG_PHOTOMETRIC is ", 1);
    logger->qxPrint(static_cast<int32_t>(fields.photometric), 1);
    logger->qxPrint("\n", 1);
    return fields;
}

const char* photometricName(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MASK: return "transparency mask";
        case PHOTOMETRIC_SEPARATED: return "separated (CMYK)";
        case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
        case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
        case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
        case PHOTOMETRIC_CFA: return "colour filter array";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        default: return "unknown";
    }
}

// Refuses what this reader cannot decode, before anything is allocated.
void checkDecodable(TIFF* tif, const PageFields& fields) {
    const uint16_t photometric = fields.photometric;
    if (photometric == PHOTOMETRIC_YCBCR) {
        QX_THROW(8, "<QxTIFFImage::qxLoadImage()> TIFF Type YCbCr not supported yet!");
    }
    if (photometric > PHOTOMETRIC_PALETTE) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "<QxTIFFImage::qxLoadImage()> Photometric interpretation %u (%s) is not supported",
                      static_cast<unsigned>(photometric), photometricName(photometric));
        QX_THROW(8, text);
    }
    if (TIFFIsTiled(tif) != 0) {
        QX_THROW(3, "<QxTIFFImage::qxLoadImage()> Tiled TIFF pages are not supported");
    }
    QX_CHECK_PIXEL_LIMIT(fields.width, fields.height, 4, "<QxTIFFImage::qxLoadImage()>");
}

// Decodes every strip of the page into `rows` (rowBytes each, height rows).
// A failed read, a missing strip or a strip shorter than its rows is code 4.
void readStrips(const TiffHandle& tiff, unsigned char* rows, std::size_t rowBytes, uint32_t height) {
    TIFF* tif = tiff.get();
    if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != rowBytes) {
        QX_THROW(3, "<QxTIFFImage::qxLoadImage()> Unsupported tiff type");
    }
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, height));
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint32_t strip = 0;
    for (uint32_t row = 0; row < height; row += rowsPerStrip, ++strip) {
        const uint32_t count = std::min(rowsPerStrip, height - row);
        const auto wanted = static_cast<tmsize_t>(count * rowBytes);
        const tmsize_t got = strip < strips
                                 ? TIFFReadEncodedStrip(tif, strip, rows + static_cast<std::size_t>(row) * rowBytes,
                                                        wanted)
                                 : 0;
        if (got < 0) QX_THROW(4, tiff.explain("<QxTIFFImage::qxLoadImage()> Read error on input strip"));
        if (got < wanted) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "<QxTIFFImage::qxLoadImage()> Strip %u holds %lld of the %lld bytes its rows need",
                          static_cast<unsigned>(strip), static_cast<long long>(got), static_cast<long long>(wanted));
            QX_THROW(4, tiff.explain(text));
        }
    }
}

void invertBytes(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(255 - data[i]);
}

// Grey and bi-level pages of one 1- or 8-bit sample, strip by strip.
QxImage decodeStrips(const TiffHandle& tiff, const PageFields& fields, int32_t depth) {
    if (fields.samplesPerPixel != 1) QX_THROW(3, "<QxTIFFImage::qxLoadImage()> Unsupported tiff type");
    const auto width = static_cast<int32_t>(fields.width);
    const auto height = static_cast<int32_t>(fields.height);
    QxImage image = QxImage::qxCreateForOverwrite(width, height, depth);
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    readStrips(tiff, image.qxGetData(), rowBytes, fields.height);
    if (fields.photometric == PHOTOMETRIC_MINISWHITE) {
        QxLogger::qxGetInstance()->qxPrintf(2, "Fixing the photometric interpretation\n");
        invertBytes(image.qxGetData(), rowBytes * fields.height);
    }
    if (depth == 1) qxClearBinaryPadding(image.qxGetData(), width, height, image.qxGetRowBytes());
    return image;
}

// Deeper grey and RGB pages through libtiff's RGBA reader, alpha dropped.
QxImage decodeRgba(const TiffHandle& tiff, const PageFields& fields) {
    TIFF* tif = tiff.get();
    char reason[1024] = {};
    if (TIFFRGBAImageOK(tif, reason) == 0) {
        QX_THROW(3, std::string("<QxTIFFImage::qxLoadImage()> Unsupported tiff type: ") + reason);
    }
    const std::size_t pixels = static_cast<std::size_t>(fields.width) * fields.height;
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[pixels]);
    if (raster == nullptr) {
        QX_THROW(13, "<QxTIFFImage::qxLoadImage()> Could not allocate enough memory for the uncompressed image");
    }
    // Stop at the first damaged strip or tile instead of leaving it unset.
    if (TIFFReadRGBAImageOriented(tif, fields.width, fields.height, raster.get(), ORIENTATION_TOPLEFT, 1) == 0) {
        QX_THROW(4, tiff.explain("<QxTIFFImage::qxLoadImage()> Read error on input image"));
    }
    QxImage image = QxImage::qxCreateForOverwrite(static_cast<int32_t>(fields.width),
                                                  static_cast<int32_t>(fields.height), 24);
    unsigned char* out = image.qxGetData();
    for (std::size_t i = 0; i < pixels; ++i, out += 3) {
        const uint32_t abgr = raster[i];
        out[0] = static_cast<unsigned char>(TIFFGetR(abgr));
        out[1] = static_cast<unsigned char>(TIFFGetG(abgr));
        out[2] = static_cast<unsigned char>(TIFFGetB(abgr));
    }
    return image;
}

// Spreads one row of packed indices of `bits` (1, 2, 4, 8) to colours.
void mapPaletteRow(const unsigned char* indices, unsigned char* rgb, uint32_t width, int bits,
                   const unsigned char (*lut)[3]) {
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; ++x, rgb += 3) {
        const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
        const unsigned index = (indices[x / perByte] >> shift) & mask;
        rgb[0] = lut[index][0];
        rgb[1] = lut[index][1];
        rgb[2] = lut[index][2];
    }
}

QxImage decodePalette(const TiffHandle& tiff, const PageFields& fields) {
    TIFF* tif = tiff.get();
    const int bits = fields.bitsPerSample;
    if (fields.samplesPerPixel != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) {
        QX_THROW(3, "<QxTIFFImage::qxLoadImage()> Unsupported tiff type");
    }
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
        QX_THROW(1, "<QxTIFFImage::qxLoadImage()> Cannot find color map information");
    }
    // The map has 2^bits entries; every packed index is below that.
    unsigned char lut[256][3] = {};
    for (int i = 0; i < (1 << bits); ++i) {
        lut[i][0] = static_cast<unsigned char>(red[i] * 255u / 65535u);
        lut[i][1] = static_cast<unsigned char>(green[i] * 255u / 65535u);
        lut[i][2] = static_cast<unsigned char>(blue[i] * 255u / 65535u);
    }
    const std::size_t indexRowBytes = (static_cast<std::size_t>(fields.width) * bits + 7) / 8;
    QxPixelBuffer indices(qxAllocPixels(indexRowBytes * fields.height));
    readStrips(tiff, indices.get(), indexRowBytes, fields.height);

    QxImage image = QxImage::qxCreateForOverwrite(static_cast<int32_t>(fields.width),
                                                  static_cast<int32_t>(fields.height), 24);
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    for (uint32_t y = 0; y < fields.height; ++y) {
        mapPaletteRow(indices.get() + y * indexRowBytes, image.qxGetData() + y * rowBytes, fields.width, bits, lut);
    }
    return image;
}

QxImage decodePage(const TiffHandle& tiff, int32_t page) {
    TIFF* tif = tiff.get();
    for (int32_t i = 1; i < page; ++i) {
        if (TIFFReadDirectory(tif) == 0) QX_THROW(15, "<QxTIFFImage::qxLoadImage()> Invalid page number");
    }
    const PageFields fields = readFields(tif);
    checkDecodable(tif, fields);

    QxImage image;
    if (fields.photometric == PHOTOMETRIC_PALETTE) {
        image = decodePalette(tiff, fields);
    } else {
        // Both fields are 16-bit, so their product needs more than an int.
        const uint32_t depth = uint32_t{fields.samplesPerPixel} * fields.bitsPerSample;
        if (depth == 1 || depth == 8) {
            image = decodeStrips(tiff, fields, static_cast<int32_t>(depth));
        } else if (depth == 24 || depth == 32 || depth == 48) {
            image = decodeRgba(tiff, fields);
        } else {
            QX_THROW(3, "<QxTIFFImage::qxLoadImage()> Unsupported tiff type");
        }
    }
    qxSetDecodedHead(image, fields.xResolution, fields.yResolution, fields.resolutionInInches);
    image.qxSetResolutionKnown(fields.resolutionKnown);
    return image;
}

void refusePageBelowOne(int32_t page) {
    if (page <= 0) QX_THROW(15, "<QxTIFFImage::qxLoadImageAtPage()> Page number can't be 0 (zero).");
}

int32_t countPages(TIFF* tif) {
    int32_t pages = 1;
    // libtiff refuses a directory chain that loops back, so this ends.
    while (pages < INT32_MAX && TIFFReadDirectory(tif) != 0) ++pages;
    return pages;
}

// ---------------------------------------------------------------------------
// Page encoding

void requireSavable(const QxImage& image) {
    if (image.qxGetData() == nullptr) QX_THROW(5, "Image Data is NULL!");
    const int32_t depth = image.qxGetDepth();
    if (depth != 1 && depth != 8 && depth != 24) {
        QX_THROW(11, "<QxTIFFImage::qxSaveImage()> Only 1, 8 and 24 bit images can be saved");
    }
}

uint16_t compressionFor(const QxImage& image) {
    return image.qxGetDepth() == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS;
}

void encodePage(const TiffHandle& tiff, const QxImage& image) {
    TIFF* tif = tiff.get();
    const int32_t depth = image.qxGetDepth();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.qxGetWidth()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.qxGetHeight()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(depth == 24 ? 8 : depth));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compressionFor(image));
    if (depth == 24) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3));
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                 image.qxIsResolutionInInches() && image.qxIsResolutionKnown() ? RESUNIT_INCH : RESUNIT_NONE);
    const float x = image.qxGetXResolution();
    const float y = image.qxGetYResolution();
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, x == 0.0f ? kDefaultResolution : x);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, y == 0.0f ? kDefaultResolution : y);
    // One strip holds every row, so readers that trust RowsPerStrip get them all.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.qxGetHeight()));

    const auto bytes = static_cast<tmsize_t>(image.qxGetRowBytes()) * image.qxGetHeight();
    if (TIFFWriteEncodedStrip(tif, 0, image.qxGetData(), bytes) < 0 || TIFFWriteDirectory(tif) == 0) {
        QX_THROW(1, tiff.explain("<QxTIFFImage::qxSaveImage()> Could not write the image"));
    }
}

bool hasTiffMark(const unsigned char* bytes) {
    const bool byteOrder = (bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M');
    return (byteOrder && bytes[2] == '*' && bytes[3] == 0) || (bytes[2] == 0 && bytes[3] == '*');
}
}  // namespace

// ---------------------------------------------------------------------------
// QxTIFFImage

QxTIFFImage::QxTIFFImage() : QxBaseImage("TIFF", "tiff,tif", 5) {}

QxTIFFImage* QxTIFFImage::qxGetInstance() {
    static QxTIFFImage instance;
    return &instance;
}

bool QxTIFFImage::qxSupportImageFile(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        QxLogger* logger = QxLogger::qxGetInstance();
        logger->qxPrint("Can't open ", 3);
        logger->qxPrint(path != nullptr ? path : "(null)", 3);
        logger->qxPrint("\n", 3);
        QX_THROW(2, "<QxTIFFImage::qxSupportImageFile()> Can not open file!");
    }
    unsigned char mark[kProbeBytes];
    return std::fread(mark, 1, kProbeBytes, file.get()) == kProbeBytes && hasTiffMark(mark);
}

bool QxTIFFImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    return buffer != nullptr && count >= kProbeBytes && hasTiffMark(buffer);
}

void QxTIFFImage::qxSaveImage(const char* path, const QxImage& image) const {
    requireSavable(image);
    TiffHandle tiff;
    if (path == nullptr || !tiff.openPath(path, "w")) {
        throw QxException(1, "<QxTIFFImage::qxSaveImage()> Could not open for writing", nullptr, 0);
    }
    encodePage(tiff, image);
}

unsigned char* QxTIFFImage::qxSaveImageToMem(const QxImage& image, int32_t& size) const {
    size = 0;
    requireSavable(image);
    QxMemoryFileEntry memory;
    TiffHandle tiff;
    if (!tiff.openMemory(memory.handleAddress(), "w")) throwOpenFailure(tiff, "qxSaveImageToMem");
    encodePage(tiff, image);
    tiff.close();
    unsigned char* block = memory.take(size);
    if (block == nullptr) QX_THROW(4, "<QxTIFFImage::qxSaveImageToMem()> Could not open incoming image");
    return block;
}

QxImage QxTIFFImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    return qxLoadImageAtPage(buffer, count, 1);
}

QxImage QxTIFFImage::qxLoadImage(const char* path) const { return qxLoadImageAtPage(path, 1); }

int32_t QxTIFFImage::qxGetTotalPages(const char* path) const {
    TiffHandle tiff;
    if (path == nullptr || !tiff.openPath(path, "r")) throwOpenFailure(tiff, "qxGetTotalPages");
    return countPages(tiff.get());
}

int32_t QxTIFFImage::qxGetTotalPages(const unsigned char* buffer, int32_t count) const {
    QxMemoryFileEntry memory(buffer, count);
    TiffHandle tiff;
    if (!tiff.openMemory(memory.handleAddress(), "r")) throwOpenFailure(tiff, "qxGetTotalPages");
    return countPages(tiff.get());
}

QxImage QxTIFFImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    refusePageBelowOne(page);
    // Read in place: a reading memory file never writes to its bytes.
    QxMemoryFileEntry memory(buffer, count);
    TiffHandle tiff;
    if (!tiff.openMemory(memory.handleAddress(), "r")) throwOpenFailure(tiff, "qxLoadImageAtPage");
    return decodePage(tiff, page);
}

QxImage QxTIFFImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    refusePageBelowOne(page);
    TiffHandle tiff;
    if (path == nullptr || !tiff.openPath(path, "r")) throwOpenFailure(tiff, "qxLoadImageAtPage");
    return decodePage(tiff, page);
}
