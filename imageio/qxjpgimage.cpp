// JPEG handler over libjpeg (interface 62).
//
// libjpeg reports errors by calling error_exit, which must not return. Ours
// longjmps back to the setjmp in runDecoder/runEncoder, and the C++
// exception is thrown by their callers, never through libjpeg's frames. The
// setjmp frames hold no object with a destructor: they work on plain
// pointers kept in trivially destructible structs and release them in their
// recovery branch.
#include "imageio/qxjpgimage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "image/qxexception.h"
#include "image/qxlogger.h"

namespace {
const char* const kQxModule = "qxjpgimage";

// A header of a few bytes can claim 65500 x 65500 pixels; anything beyond
// this is refused before libjpeg or we allocate for it.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
// Rows handed to libjpeg per read or write call.
constexpr int kRowsPerCall = 16;
constexpr int32_t kDefaultQuality = 95;

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// libjpeg's standard error manager extended by the jump back to our frame.
struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is ours too
    std::jmp_buf jump;
};

// Formats libjpeg's pending message, logs it and prints it.
void outputMessage(j_common_ptr cinfo) noexcept {
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    QxLogger::qxGetInstance()->qxPrintf(1, "%s", text);
    std::printf("dbg: %s\n", text);
}

[[noreturn]] void errorExit(j_common_ptr cinfo) noexcept {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void installErrorManager(ErrorManager& err) {
    std::memset(&err, 0, sizeof err);
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = outputMessage;
}

unsigned char* allocPixelsNoThrow(std::size_t bytes) noexcept {
    try {
        return qxAllocPixels(bytes);
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Decoding

enum class DecodeError { kNone, kCodec, kTooLarge, kNoMemory, kComponents };

// Everything the decoder produces, in plain fields so the recovery branch
// can release it after a jump.
struct DecodeState {
    unsigned char* pixels;   // qxAllocPixels; the caller takes it
    unsigned char* scratch;  // CMYK rows before conversion; malloc
    uint32_t width;
    uint32_t height;
    int components;  // in the image: 1 or 3
    int densityUnit;
    int xDensity;
    int yDensity;
    long warnings;
    DecodeError error;
};

using SourceSetup = void (*)(j_decompress_ptr, const void*);

struct MemorySource {
    const unsigned char* data;
    unsigned long size;
};

void setStdioSource(j_decompress_ptr cinfo, const void* file) {
    jpeg_stdio_src(cinfo, static_cast<std::FILE*>(const_cast<void*>(file)));
}

void setMemorySource(j_decompress_ptr cinfo, const void* source) {
    const auto* m = static_cast<const MemorySource*>(source);
    jpeg_mem_src(cinfo, m->data, m->size);
}

// Inked CMYK as libjpeg delivers it (Adobe files store 255 for no ink) to RGB.
void convertCmykRow(const unsigned char* cmyk, unsigned char* rgb, uint32_t pixels) {
    for (uint32_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        const int c = cmyk[0];
        const int m = cmyk[1];
        const int y = cmyk[2];
        const int k = cmyk[3];
        if (k >= c - 16 || k >= m - 16 || k >= y - 16) {
            rgb[0] = static_cast<unsigned char>(c);
            rgb[1] = static_cast<unsigned char>(m);
            rgb[2] = static_cast<unsigned char>(y);
        } else {
            rgb[0] = static_cast<unsigned char>(k * c / 256);
            rgb[1] = static_cast<unsigned char>(k * m / 256);
            rgb[2] = static_cast<unsigned char>(k * y / 256);
        }
    }
}

void releaseDecodeState(DecodeState* state) {
    qxFreePixels(state->pixels);
    state->pixels = nullptr;
    std::free(state->scratch);
    state->scratch = nullptr;
}

void abandonDecode(j_decompress_ptr cinfo, DecodeState* state, DecodeError error) {
    releaseDecodeState(state);
    jpeg_destroy_decompress(cinfo);
    state->error = error;
}

// Reads every scanline straight into the pixel buffer, several rows per
// call; CMYK rows go through the scratch rows and are converted on the way.
bool readScanlines(j_decompress_ptr cinfo, DecodeState* state) {
    const int fileComponents = cinfo->output_components;
    const std::size_t rowBytes = static_cast<std::size_t>(state->width) * state->components;
    const std::size_t scratchRowBytes = static_cast<std::size_t>(state->width) * 4;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION wanted = std::min<JDIMENSION>(kRowsPerCall, cinfo->output_height - first);
        JSAMPROW rows[kRowsPerCall];
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = fileComponents == 4 ? state->scratch + i * scratchRowBytes
                                          : state->pixels + (first + i) * rowBytes;
        }
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, wanted);
        // Our sources never suspend, so no progress means a broken stream.
        if (got == 0) return false;
        if (fileComponents == 4) {
            for (JDIMENSION i = 0; i < got; ++i) {
                convertCmykRow(rows[i], state->pixels + (first + i) * rowBytes, state->width);
            }
        }
    }
    return true;
}

// The decode proper; on return the decompressor is destroyed and either
// state->pixels holds the image or state->error says why not.
void runDecoder(j_decompress_ptr cinfo, ErrorManager* err, SourceSetup setup, const void* source,
                DecodeState* state) {
    if (setjmp(err->jump) != 0) {
        abandonDecode(cinfo, state, DecodeError::kCodec);
        return;
    }
    jpeg_create_decompress(cinfo);
    setup(cinfo, source);
    jpeg_read_header(cinfo, TRUE);
    state->width = cinfo->image_width;
    state->height = cinfo->image_height;
    state->densityUnit = cinfo->density_unit;
    state->xDensity = cinfo->X_density;
    state->yDensity = cinfo->Y_density;
    if (static_cast<uint64_t>(state->width) * state->height > kMaxPixels) {
        abandonDecode(cinfo, state, DecodeError::kTooLarge);
        return;
    }

    jpeg_start_decompress(cinfo);
    const int fileComponents = cinfo->output_components;
    if (fileComponents != 1 && fileComponents != 3 && fileComponents != 4) {
        abandonDecode(cinfo, state, DecodeError::kComponents);
        return;
    }
    state->components = fileComponents == 1 ? 1 : 3;
    state->pixels = allocPixelsNoThrow(static_cast<std::size_t>(state->width) * state->height *
                                       static_cast<std::size_t>(state->components));
    if (fileComponents == 4) {
        state->scratch = static_cast<unsigned char*>(
            std::malloc(static_cast<std::size_t>(state->width) * 4 * kRowsPerCall));
    }
    if (state->pixels == nullptr || (fileComponents == 4 && state->scratch == nullptr)) {
        abandonDecode(cinfo, state, DecodeError::kNoMemory);
        return;
    }
    if (!readScanlines(cinfo, state)) {
        abandonDecode(cinfo, state, DecodeError::kCodec);
        return;
    }
    std::free(state->scratch);
    state->scratch = nullptr;
    jpeg_finish_decompress(cinfo);
    state->warnings = err->pub.num_warnings;
    jpeg_destroy_decompress(cinfo);
    state->error = DecodeError::kNone;
}

void throwDecodeError(const DecodeState& state) {
    switch (state.error) {
        case DecodeError::kNone: return;
        case DecodeError::kCodec: QX_THROW(7, "<QxJPGImage::qxLoadImage()> Decompression Error!");
        case DecodeError::kNoMemory: QX_THROW(13, "<QxJPGImage::qxLoadImage()> Unable to allocate Memory");
        case DecodeError::kComponents: QX_THROW(3, "<QxJPGImage::qxLoadImage()> Unsupported tiff type");
        case DecodeError::kTooLarge: {
            char text[160];
            std::snprintf(text, sizeof text, "<QxJPGImage::qxLoadImage()> Image too large: %u x %u pixels",
                          static_cast<unsigned>(state.width), static_cast<unsigned>(state.height));
            QX_THROW(13, text);
        }
    }
}

QxImageHead headFor(const DecodeState& state) {
    QxImageHead head;
    head.width = static_cast<int32_t>(state.width);
    head.height = static_cast<int32_t>(state.height);
    head.depth = 8 * state.components;
    head.format = state.components == 1 ? QX_BYTE : QX_COLOR;
    double x = state.xDensity;
    double y = state.yDensity;
    if (state.densityUnit == 0) {
        head.resolutionInInches = false;
    } else if (state.densityUnit == 2) {
        x *= 2.54;
        y *= 2.54;
    }
    head.xResolution = static_cast<float>(x);
    head.yResolution = static_cast<float>(y);
    return head;
}

QxImage decode(SourceSetup setup, const void* source) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager err;
    installErrorManager(err);
    cinfo.err = &err.pub;
    DecodeState state{};
    runDecoder(&cinfo, &err, setup, source, &state);
    QxPixelBuffer pixels(state.pixels);
    throwDecodeError(state);

    QxImage image(pixels.get(), headFor(state));
    pixels.release();
    if (state.warnings > 0) {
        image.qxSetWarning(true);
        QxLogger::qxGetInstance()->qxPrint("Warning opening jpeg!", 2);
    }
    return image;
}

// ---------------------------------------------------------------------------
// Encoding

// What the encoder reads, in plain fields (see the note at the top).
struct EncodeState {
    const unsigned char* data;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t rowBytes;
    uint16_t xDensity;
    uint16_t yDensity;
    int32_t quality;
    unsigned char* greyRows;  // depth 1 rows widened to grey; malloc
    bool failed;
};

// JFIF densities are 16-bit; out-of-range and non-finite resolutions clamp.
uint16_t densityOf(float resolution) {
    if (!(resolution > 0.0f)) return 0;
    if (resolution >= 65535.0f) return 65535;
    return static_cast<uint16_t>(resolution);
}

// Widens a 1-bit row (set bit white) to 0 and 255 grey bytes.
void widenBinaryRow(const unsigned char* bits, unsigned char* grey, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        grey[x] = (bits[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
    }
}

void writeScanlines(j_compress_ptr cinfo, EncodeState* state) {
    while (cinfo->next_scanline < cinfo->image_height) {
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, cinfo->image_height - first);
        JSAMPROW rows[kRowsPerCall];
        for (JDIMENSION i = 0; i < count; ++i) {
            const unsigned char* row = state->data + static_cast<std::size_t>(first + i) * state->rowBytes;
            if (state->depth == 1) {
                unsigned char* grey = state->greyRows + static_cast<std::size_t>(i) * state->width;
                widenBinaryRow(row, grey, state->width);
                rows[i] = grey;
            } else {
                // libjpeg takes non-const rows but only reads them.
                rows[i] = const_cast<JSAMPROW>(row);
            }
        }
        jpeg_write_scanlines(cinfo, rows, count);
    }
}

void runEncoder(j_compress_ptr cinfo, ErrorManager* err, std::FILE* file, EncodeState* state) {
    if (setjmp(err->jump) != 0) {
        std::free(state->greyRows);
        state->greyRows = nullptr;
        jpeg_destroy_compress(cinfo);
        state->failed = true;
        return;
    }
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, file);
    cinfo->image_width = static_cast<JDIMENSION>(state->width);
    cinfo->image_height = static_cast<JDIMENSION>(state->height);
    const bool colour = state->depth == 24;
    cinfo->input_components = colour ? 3 : 1;
    cinfo->in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    cinfo->density_unit = 1;
    cinfo->X_density = state->xDensity;
    cinfo->Y_density = state->yDensity;
    jpeg_set_quality(cinfo, state->quality, TRUE);
    if (state->depth == 1) {
        state->greyRows = static_cast<unsigned char*>(
            std::malloc(static_cast<std::size_t>(std::max(state->width, 1)) * kRowsPerCall));
        if (state->greyRows == nullptr) {
            jpeg_destroy_compress(cinfo);
            state->failed = true;
            return;
        }
    }
    jpeg_start_compress(cinfo, TRUE);
    writeScanlines(cinfo, state);
    jpeg_finish_compress(cinfo);
    std::free(state->greyRows);
    state->greyRows = nullptr;
    jpeg_destroy_compress(cinfo);
    state->failed = false;
}

void throwPageError(int32_t page, int32_t totalPages) {
    std::string message;
    if (const int32_t code = QxBaseImage::qxCheckSinglePage("QxJPGImage", page, totalPages, message)) {
        QX_THROW(code, message);
    }
}

void refusePathPageBelowOne(int32_t page) {
    if (page > 0) return;
    QxLogger::qxGetInstance()->qxPrint("JPEG Page number can't be 0 (zero)", 3);
    QX_THROW(15, "<QxJPGImage::qxLoadImageAtPage()> JPEG Page number can't be 0 (zero).");
}
}  // namespace

// ---------------------------------------------------------------------------
// QxJPGImage

QxJPGImage::QxJPGImage() : QxBaseImage("Jpeg", "jpeg,jpg", 5) {}

QxJPGImage* QxJPGImage::qxGetInstance() {
    static QxJPGImage instance;
    return &instance;
}

bool QxJPGImage::qxSupportImageFile(const char* path) const {
    FilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        char text[1024];
        std::snprintf(text, sizeof text, "<QxJPGImage::qxSupportImageFile()> Can't open %s\n",
                      path != nullptr ? path : "(null)");
        QxLogger::qxGetInstance()->qxPrint(text, 3);
        QX_THROW(2, text);
    }
    unsigned char magic[2];
    if (std::fread(magic, 1, 2, file.get()) != 2) return false;
    return qxSupportImageFile(magic, 2);
}

bool QxJPGImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    if (buffer == nullptr || count < 2) return false;
    return (buffer[0] == 0xFF && buffer[1] == 0xD8) || (buffer[0] == 0xD8 && buffer[1] == 0xFF);
}

void QxJPGImage::qxSaveImage(const char* path, const QxImage& image) const {
    qxSaveImage(path, image, kDefaultQuality);
}

QxImage QxJPGImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    // An empty or negative count gives libjpeg an empty input, which it
    // reports as an error rather than reading anything.
    const MemorySource source{buffer, buffer != nullptr && count > 0 ? static_cast<unsigned long>(count) : 0UL};
    return decode(setMemorySource, &source);
}

QxImage QxJPGImage::qxLoadImage(const char* path) const {
    FilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        QxLogger* logger = QxLogger::qxGetInstance();
        logger->qxPrint("Can't open ", 3);
        logger->qxPrint(path != nullptr ? path : "(null)", 3);
        logger->qxPrint("\n", 3);
        QX_THROW(2, "<QxJPGImage::qxLoadImage()> Cannot open file!");
    }
    return decode(setStdioSource, file.get());
}

void QxJPGImage::qxLoadImage(const char* path, QxImage& image) const { image = qxLoadImage(path); }

int32_t QxJPGImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxJPGImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxJPGImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    throwPageError(page, qxGetTotalPages(buffer, count));
    return qxLoadImage(buffer, count);
}

QxImage QxJPGImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    refusePathPageBelowOne(page);
    throwPageError(page, qxGetTotalPages(path));
    return qxLoadImage(path);
}

void QxJPGImage::qxSaveImage(const char* path, const QxImage& image, int32_t quality) const {
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    const int32_t depth = image.qxGetDepth();
    if (depth != 1 && depth != 8 && depth != 24) {
        QX_THROW(11, "<QxJPGImage::qxSaveImage()> Only 1, 8 and 24 bit images can be saved");
    }
    FilePtr file(path != nullptr ? std::fopen(path, "wb") : nullptr);
    if (file == nullptr) {
        QxLogger::qxGetInstance()->qxPrintf(3, "\ncan't open file for output: %s\n",
                                            path != nullptr ? path : "(null)");
        QX_THROW(2, "<QxJPGImage::qxSaveImage()> Cannot open file for output!");
    }

    ErrorManager err;
    installErrorManager(err);
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err.pub;
    EncodeState state{image.qxGetData(),
                      image.qxGetWidth(),
                      image.qxGetHeight(),
                      depth,
                      image.qxGetRowBytes(),
                      densityOf(image.qxGetXResolution()),
                      densityOf(image.qxGetYResolution()),
                      quality,
                      nullptr,
                      false};
    runEncoder(&cinfo, &err, file.get(), &state);
    if (state.failed) {
        QX_THROW(7, "<QxJPGImage::qxSaveImage()> Compression Error!");
    }
}
