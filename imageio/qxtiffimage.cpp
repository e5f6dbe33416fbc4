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
#include "imageio/qxloadoptions.h"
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
void checkDecodable(const PageFields& fields) {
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
    QX_CHECK_PIXEL_LIMIT(fields.width, fields.height, 4, "<QxTIFFImage::qxLoadImage()>");
}

[[noreturn]] void throwUnsupported() { QX_THROW(3, "<QxTIFFImage::qxLoadImage()> Unsupported tiff type"); }

// How the samples of a page are stored, beyond what selects the decoding.
struct SampleLayout {
    bool separatePlanes = false;  // one plane per sample instead of interleaved pixels
    bool tiled = false;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t alpha = EXTRASAMPLE_UNSPECIFIED;  // kind of the first extra sample
};

SampleLayout readLayout(TIFF* tif) {
    SampleLayout layout;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    layout.separatePlanes = planar == PLANARCONFIG_SEPARATE;
    layout.tiled = TIFFIsTiled(tif) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &layout.orientation);
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) != 0 && extras > 0 && kinds != nullptr) {
        layout.alpha = kinds[0];
    }
    return layout;
}

bool hasAlpha(const SampleLayout& layout) {
    return layout.alpha == EXTRASAMPLE_ASSOCALPHA || layout.alpha == EXTRASAMPLE_UNASSALPHA;
}

// ---- bands of rows, from strips or tiles

// Decodes the page band by band: a band is the rows of one strip or of one
// row of tiles, so libtiff's unit of coding is read once and the scratch
// memory stays one band. Every plane of a band lands in `dest`, plane p at
// p * planeStride, rows of `rowBytes`.
class BandReader {
public:
    BandReader(const TiffHandle& tiff_, uint32_t width, uint32_t height_, int planes_, uint64_t bitsPerRowPixel,
               bool tiled)
        : tiff(tiff_), tif(tiff_.get()), height(height_), planes(planes_), pixelBits(bitsPerRowPixel) {
        rowBytes = static_cast<std::size_t>((uint64_t{width} * pixelBits + 7) / 8);
        if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != rowBytes) throwUnsupported();
        tiled ? setUpTiles() : setUpStrips();
    }

    std::size_t qxRowBytes() const { return rowBytes; }
    uint32_t qxBandRows() const { return bandRows; }

    /// Rows y0 .. y0 + rows - 1 (rows <= qxBandRows()) of every plane.
    void read(uint32_t y0, uint32_t rows, unsigned char* dest, std::size_t planeStride) {
        for (int plane = 0; plane < planes; ++plane) {
            unsigned char* out = dest + static_cast<std::size_t>(plane) * planeStride;
            tileWidth == 0 ? readStrip(y0, rows, plane, out) : readTileRow(y0, rows, plane, out);
        }
    }

private:
    void setUpStrips() {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        bandRows = std::max<uint32_t>(1, std::min(rowsPerStrip, height));
    }

    void setUpTiles() {
        uint32_t tileLength = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0) {
            QX_THROW(4, tiff.explain("<QxTIFFImage::qxLoadImage()> Tile size is zero"));
        }
        // A tile is a block of the pixel limit's size at most, whatever the page.
        QX_CHECK_PIXEL_LIMIT(tileWidth, tileLength, 4, "<QxTIFFImage::qxLoadImage()> tile");
        tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize64(tif));
        const uint64_t tileBytes = TIFFTileSize64(tif);
        // Tiles start at byte boundaries of a row only when their width in
        // bits is whole bytes (always so for widths that are multiples of 16).
        if (tileRowBytes != (uint64_t{tileWidth} * pixelBits + 7) / 8 || (uint64_t{tileWidth} * pixelBits) % 8 != 0 ||
            tileBytes != uint64_t{tileRowBytes} * tileLength) {
            throwUnsupported();
        }
        tile.reset(qxAllocPixels(static_cast<std::size_t>(tileBytes)));
        tileRows = tileLength;
        bandRows = std::min(tileLength, height);
    }

    void readStrip(uint32_t y0, uint32_t rows, int plane, unsigned char* out) {
        const uint32_t strip = TIFFComputeStrip(tif, y0, static_cast<uint16_t>(plane));
        const auto wanted = static_cast<tmsize_t>(rows * rowBytes);
        const tmsize_t got = strip < TIFFNumberOfStrips(tif) ? TIFFReadEncodedStrip(tif, strip, out, wanted) : 0;
        requireBytes("Strip", strip, got, wanted, "Read error on input strip");
    }

    void readTileRow(uint32_t y0, uint32_t rows, int plane, unsigned char* out) {
        const auto tileBytes = static_cast<tmsize_t>(tileRowBytes * tileRows);
        for (uint64_t x0 = 0, offset = 0; offset < rowBytes; x0 += tileWidth, offset += tileRowBytes) {
            const uint32_t index = TIFFComputeTile(tif, static_cast<uint32_t>(x0), y0, 0, static_cast<uint16_t>(plane));
            const tmsize_t got = index < TIFFNumberOfTiles(tif) ? TIFFReadEncodedTile(tif, index, tile.get(), tileBytes)
                                                                : 0;
            requireBytes("Tile", index, got, tileBytes, "Read error on input tile");
            const std::size_t bytes = std::min<std::size_t>(tileRowBytes, rowBytes - offset);
            for (uint32_t r = 0; r < rows; ++r) {
                std::memcpy(out + r * rowBytes + offset, tile.get() + r * tileRowBytes, bytes);
            }
        }
    }

    // A failed read, a missing unit or one shorter than its rows is code 4.
    void requireBytes(const char* unit, uint32_t index, tmsize_t got, tmsize_t wanted, const char* failure) const {
        if (got < 0) QX_THROW(4, tiff.explain(std::string("<QxTIFFImage::qxLoadImage()> ") + failure));
        if (got < wanted) {
            char text[200];
            std::snprintf(text, sizeof text, "<QxTIFFImage::qxLoadImage()> %s %u holds %lld of the %lld bytes it needs",
                          unit, static_cast<unsigned>(index), static_cast<long long>(got),
                          static_cast<long long>(wanted));
            QX_THROW(4, tiff.explain(text));
        }
    }

    const TiffHandle& tiff;
    TIFF* tif;
    uint32_t height;
    int planes;
    uint64_t pixelBits;  // bits of one pixel within one plane's row
    std::size_t rowBytes = 0;
    uint32_t bandRows = 1;
    uint32_t tileWidth = 0;  // 0: stripped
    uint32_t tileRows = 0;
    std::size_t tileRowBytes = 0;
    QxPixelBuffer tile;
};

// Reads a page whose stored rows are the image's rows (one sample of 1 or 8
// bits) straight into the image, band by band.
void readRowsInto(BandReader& reader, QxImage& image) {
    const auto height = static_cast<uint32_t>(image.qxGetHeight());
    const std::size_t rowBytes = reader.qxRowBytes();
    for (uint32_t y = 0; y < height; y += reader.qxBandRows()) {
        const uint32_t rows = std::min(reader.qxBandRows(), height - y);
        reader.read(y, rows, image.qxGetData() + y * rowBytes, 0);
    }
}

// Reads a page band by band into scratch rows and hands each band to
// `convert(firstRow, rows, planes, planeStride)`.
template <typename Convert>
void readBands(BandReader& reader, uint32_t height, int planes, Convert convert) {
    const std::size_t planeStride = reader.qxRowBytes() * reader.qxBandRows();
    QxPixelBuffer band(qxAllocPixels(planeStride * static_cast<std::size_t>(planes)));
    for (uint32_t y = 0; y < height; y += reader.qxBandRows()) {
        const uint32_t rows = std::min(reader.qxBandRows(), height - y);
        reader.read(y, rows, band.get(), planeStride);
        convert(y, rows, band.get(), planeStride);
    }
}

void invertBytes(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(255 - data[i]);
}

// ---- orientation, as libtiff's RGBA reader applies it: the eight values
// come down to mirroring and flipping (the transposing ones, 5 to 8, are
// taken as their unrotated counterparts 1 to 4).

void flipRows(QxImage& image) {
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    unsigned char* data = image.qxGetData();
    for (int32_t top = 0, bottom = image.qxGetHeight() - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(data + top * rowBytes, data + (top + 1) * rowBytes, data + bottom * rowBytes);
    }
}

void mirrorRows(QxImage& image) {
    const int32_t width = image.qxGetWidth();
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    const int32_t depth = image.qxGetDepth();
    std::unique_ptr<unsigned char[]> copy(new unsigned char[rowBytes]);
    for (int32_t y = 0; y < image.qxGetHeight(); ++y) {
        unsigned char* row = image.qxGetData() + y * rowBytes;
        if (depth == 8) {
            std::reverse(row, row + width);
        } else if (depth == 24) {
            for (int32_t l = 0, r = width - 1; l < r; ++l, --r) {
                std::swap_ranges(row + 3 * l, row + 3 * l + 3, row + 3 * r);
            }
        } else {
            std::memcpy(copy.get(), row, rowBytes);
            std::memset(row, 0, rowBytes);
            for (int32_t x = 0; x < width; ++x) {
                const int32_t from = width - 1 - x;
                if ((copy[from >> 3] & (0x80 >> (from & 7))) != 0) {
                    row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
                }
            }
        }
    }
}

void applyOrientation(QxImage& image, uint16_t orientation) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT:
        case ORIENTATION_RIGHTTOP: mirrorRows(image); break;
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_RIGHTBOT:
            mirrorRows(image);
            flipRows(image);
            break;
        case ORIENTATION_BOTLEFT:
        case ORIENTATION_LEFTBOT: flipRows(image); break;
        default: break;
    }
}

// ---- decoders by kind of page

// Grey and bi-level pages of one 1- or 8-bit sample.
QxImage decodeGrey(const TiffHandle& tiff, const PageFields& fields, const SampleLayout& layout, int32_t depth) {
    const auto width = static_cast<int32_t>(fields.width);
    const auto height = static_cast<int32_t>(fields.height);
    BandReader reader(tiff, fields.width, fields.height, 1, static_cast<uint64_t>(depth), layout.tiled);
    QxImage image = QxImage::qxCreateForOverwrite(width, height, depth);
    readRowsInto(reader, image);
    if (fields.photometric == PHOTOMETRIC_MINISWHITE) {
        QxLogger::qxGetInstance()->qxPrintf(2, "Fixing the photometric interpretation\n");
        invertBytes(image.qxGetData(), reader.qxRowBytes() * fields.height);
    }
    if (depth == 1) qxClearBinaryPadding(image.qxGetData(), width, height, image.qxGetRowBytes());
    return image;
}

// The composite onto white of a straight colour: (c a + 255 (255 - a) + 127) / 255.
inline unsigned char overWhite(unsigned c, unsigned a) {
    return static_cast<unsigned char>((c * a + 255u * (255u - a) + 127u) / 255u);
}
// The same for a colour already multiplied by its alpha: c + 255 - a (at most 255).
inline unsigned char premultipliedOverWhite(unsigned c, unsigned a) {
    return static_cast<unsigned char>(std::min(255u, c + 255u - a));
}

// Where the bytes of one channel lie in a band: which plane, and the offset
// of its first byte in a row (a 16-bit sample is read by its high byte).
struct ChannelBytes {
    std::size_t offset;  // within a plane's row
    int plane;
};

// Grey with extra samples and RGB(A) pages of 8 or 16 bits per sample, with
// the samples interleaved or in planes; the alpha sample, if any, dropped or
// composited onto white.
QxImage decodeSamples(const TiffHandle& tiff, const PageFields& fields, const SampleLayout& layout, int channels) {
    const int samples = fields.samplesPerPixel;
    const int sampleBytes = fields.bitsPerSample / 8;
    const int planes = layout.separatePlanes ? samples : 1;
    const int step = layout.separatePlanes ? sampleBytes : samples * sampleBytes;
    // libtiff hands 16-bit samples over in the machine's byte order.
    const uint16_t probe = 1;
    const int highByte = sampleBytes == 2 && *reinterpret_cast<const unsigned char*>(&probe) == 1 ? 1 : 0;
    auto channelAt = [&](int sample) {
        return layout.separatePlanes ? ChannelBytes{static_cast<std::size_t>(highByte), sample}
                                     : ChannelBytes{static_cast<std::size_t>(sample * sampleBytes + highByte), 0};
    };
    ChannelBytes colour[3];
    for (int c = 0; c < 3; ++c) colour[c] = channelAt(channels == 3 ? c : 0);
    // Alpha is the first sample after the colour, when the page has one.
    const bool flatten = hasAlpha(layout) && samples > channels && qxGetLoadOptions().flattenAlpha;
    const bool premultiplied = layout.alpha == EXTRASAMPLE_ASSOCALPHA;
    const ChannelBytes alpha = flatten ? channelAt(channels) : colour[0];
    const bool invert = fields.photometric == PHOTOMETRIC_MINISWHITE;

    BandReader reader(tiff, fields.width, fields.height, planes,
                      uint64_t{fields.bitsPerSample} * static_cast<uint64_t>(samples / planes), layout.tiled);
    const int32_t depth = channels == 3 ? 24 : 8;
    QxImage image = QxImage::qxCreateForOverwrite(static_cast<int32_t>(fields.width),
                                                  static_cast<int32_t>(fields.height), depth);
    // Interleaved 8-bit RGB is stored exactly as the image's rows: decode
    // every band in place instead of through scratch rows and a copy.
    if (channels == 3 && samples == 3 && sampleBytes == 1 && planes == 1) {
        readRowsInto(reader, image);
        return image;
    }
    const auto outRowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    const std::size_t rowBytes = reader.qxRowBytes();
    const auto convert = [&](uint32_t y0, uint32_t rows, const unsigned char* band, std::size_t planeStride) {
        for (uint32_t r = 0; r < rows; ++r) {
            const unsigned char* row = band + r * rowBytes;
            unsigned char* out = image.qxGetData() + (y0 + r) * outRowBytes;
            for (int c = 0; c < channels; ++c) {
                const unsigned char* in = row + colour[c].plane * planeStride + colour[c].offset;
                const unsigned char* a = row + alpha.plane * planeStride + alpha.offset;
                unsigned char* o = out + c;
                const unsigned flip = invert ? 255u : 0u;  // v ^ 255 is 255 - v
                if (!flatten) {
                    for (uint32_t x = 0; x < fields.width; ++x, in += step, o += channels) {
                        *o = static_cast<unsigned char>(*in ^ flip);
                    }
                } else if (premultiplied) {
                    for (uint32_t x = 0; x < fields.width; ++x, in += step, a += step, o += channels) {
                        *o = premultipliedOverWhite(*in ^ flip, *a);
                    }
                } else {
                    for (uint32_t x = 0; x < fields.width; ++x, in += step, a += step, o += channels) {
                        *o = overWhite(*in ^ flip, *a);
                    }
                }
            }
        }
    };
    readBands(reader, fields.height, planes, convert);
    return image;
}

// Deeper grey pages through libtiff's RGBA reader, alpha dropped.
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

QxImage decodePalette(const TiffHandle& tiff, const PageFields& fields, const SampleLayout& layout) {
    TIFF* tif = tiff.get();
    const int bits = fields.bitsPerSample;
    if (fields.samplesPerPixel != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) throwUnsupported();
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
        QX_THROW(1, "<QxTIFFImage::qxLoadImage()> Cannot find color map information");
    }
    // The map has 2^bits 16-bit entries; every packed index is below that.
    // An entry keeps its high byte, as libtiff's RGBA reader takes it.
    unsigned char lut[256][3] = {};
    for (int i = 0; i < (1 << bits); ++i) {
        lut[i][0] = static_cast<unsigned char>(red[i] >> 8);
        lut[i][1] = static_cast<unsigned char>(green[i] >> 8);
        lut[i][2] = static_cast<unsigned char>(blue[i] >> 8);
    }
    BandReader reader(tiff, fields.width, fields.height, 1, static_cast<uint64_t>(bits), layout.tiled);
    QxImage image = QxImage::qxCreateForOverwrite(static_cast<int32_t>(fields.width),
                                                  static_cast<int32_t>(fields.height), 24);
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    const std::size_t indexRowBytes = reader.qxRowBytes();
    readBands(reader, fields.height, 1, [&](uint32_t y0, uint32_t rows, const unsigned char* band, std::size_t) {
        for (uint32_t r = 0; r < rows; ++r) {
            mapPaletteRow(band + r * indexRowBytes, image.qxGetData() + (y0 + r) * rowBytes, fields.width, bits, lut);
        }
    });
    return image;
}

// Decodes the current directory of the handle.
QxImage decodeCurrentPage(const TiffHandle& tiff) {
    const PageFields fields = readFields(tiff.get());
    checkDecodable(fields);
    const SampleLayout layout = readLayout(tiff.get());

    QxImage image;
    // Both fields are 16-bit, so their product needs more than an int.
    const uint32_t depth = uint32_t{fields.samplesPerPixel} * fields.bitsPerSample;
    const uint16_t bits = fields.bitsPerSample;
    const uint16_t samples = fields.samplesPerPixel;
    bool oriented = false;
    if (fields.photometric == PHOTOMETRIC_PALETTE) {
        image = decodePalette(tiff, fields, layout);
    } else if (samples == 1 && (depth == 1 || depth == 8)) {
        image = decodeGrey(tiff, fields, layout, static_cast<int32_t>(depth));
    } else if (fields.photometric != PHOTOMETRIC_RGB && samples == 2 && bits == 8) {
        image = decodeSamples(tiff, fields, layout, 1);  // grey and one extra sample
    } else if (fields.photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4) && (bits == 8 || bits == 16)) {
        image = decodeSamples(tiff, fields, layout, 3);
    } else if (depth == 24 || depth == 32 || depth == 48) {
        image = decodeRgba(tiff, fields);
        oriented = true;  // the RGBA reader has applied it
    } else {
        throwUnsupported();
    }
    if (!oriented) applyOrientation(image, layout.orientation);
    qxSetDecodedHead(image, fields.xResolution, fields.yResolution, fields.resolutionInInches);
    image.qxSetResolutionKnown(fields.resolutionKnown);
    return image;
}

QxImage decodePage(const TiffHandle& tiff, int32_t page) {
    TIFF* tif = tiff.get();
    for (int32_t i = 1; i < page; ++i) {
        if (TIFFReadDirectory(tif) == 0) QX_THROW(15, "<QxTIFFImage::qxLoadImage()> Invalid page number");
    }
    return decodeCurrentPage(tiff);
}

void refusePageBelowOne(int32_t page) {
    if (page <= 0) QX_THROW(15, "<QxTIFFImage::qxLoadImageAtPage()> Page number can't be 0 (zero).");
}

int32_t visitPages(const TiffHandle& tiff, const QxPageVisitor& visit) {
    int32_t page = 0;
    do {
        QxImage image = decodeCurrentPage(tiff);
        if (!visit(++page, image)) break;
    } while (page < INT32_MAX && TIFFReadDirectory(tiff.get()) != 0);
    return page;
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

// The version mark is 42, or 43 for BigTIFF (64-bit offsets).
bool isVersion(unsigned char b) { return b == '*' || b == '+'; }

bool hasTiffMark(const unsigned char* bytes) {
    const bool byteOrder = (bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M');
    return (byteOrder && isVersion(bytes[2]) && bytes[3] == 0) || (bytes[2] == 0 && isVersion(bytes[3]));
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

int32_t QxTIFFImage::qxVisitPages(const char* path, const QxPageVisitor& visit) const {
    TiffHandle tiff;
    if (path == nullptr || !tiff.openPath(path, "r")) throwOpenFailure(tiff, "qxVisitPages");
    return visitPages(tiff, visit);
}

int32_t QxTIFFImage::qxVisitPages(const unsigned char* buffer, int32_t count, const QxPageVisitor& visit) const {
    QxMemoryFileEntry memory(buffer, count);
    TiffHandle tiff;
    if (!tiff.openMemory(memory.handleAddress(), "r")) throwOpenFailure(tiff, "qxVisitPages");
    return visitPages(tiff, visit);
}
