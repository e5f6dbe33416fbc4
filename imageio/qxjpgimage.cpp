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
#include <climits>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxatomicfile.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxresolution.h"

namespace {
const char* const kQxModule = "qxjpgimage";

// Real encoders write a dozen scans at most; every scan costs a pass over
// the whole coefficient buffer, so thousands of scans in a small file would
// take minutes.
constexpr int kMaxScans = 256;
// libjpeg's own memory (above all the whole-image coefficient buffer of
// progressive and multi-scan files, 128 bytes per 8 x 8 block) is bounded by
// what the file can fill: every block costs at least one bit of Huffman
// data, so 1024 bytes of coefficients per input byte always suffice for a
// real file, and a small floor keeps ordinary decodes clear of the bound.
constexpr long kDecoderMemoryPerInputByte = 1024;
constexpr long kMinDecoderMemory = 64L << 20;
// Rows handed to libjpeg per read or write call.
constexpr int kRowsPerCall = 16;
constexpr int32_t kDefaultQuality = 95;

enum class DecodeError { kNone, kCodec, kTooLarge, kNoMemory, kComponents, kTooManyScans, kDecoderMemory };

// libjpeg's standard error manager extended by the jump back to our frame.
struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer to it is ours too
    std::jmp_buf jump;
    DecodeError abort;  // set by our own callbacks before they jump
};

// Formats libjpeg's pending message, logs it and prints it.
void outputMessage(j_common_ptr cinfo) noexcept {
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    QxLogger::qxGetInstance()->qxPrintf(1, "%s", text);
    QxLogger::qxGetInstance()->qxPrintf(3, "dbg: %s\n", text);  // the logger's stream: programs can move it off stdout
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
    err.abort = DecodeError::kNone;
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

// Everything the decoder produces, in plain fields so the recovery branch
// can release it after a jump.
struct DecodeState {
    unsigned char* pixels;   // qxAllocPixels; the caller takes it
    unsigned char* scratch;  // CMYK or RGB rows before conversion; malloc
    unsigned char* rgbRow;   // one CMYK row made RGB, when grey is wanted; malloc
    uint32_t width;
    uint32_t height;
    int components;  // in the image: 1 or 3
    bool greyWanted;  // colour rows are brought to grey as they arrive
    int densityUnit;
    int xDensity;
    int yDensity;
    long warnings;
    long decoderMemory;  // the bound on libjpeg's own memory
    bool scanEndedEarly;
    DecodeError error;
};

using SourceSetup = void (*)(j_decompress_ptr, const void*);

struct MemorySource {
    const unsigned char* data;
    unsigned long size;
};

// A file is read in blocks far larger than libjpeg's own stdio source
// takes (4 KB). The decoder's fast entropy path runs only while a few KB of
// input lie ahead in the buffer; with 4 KB blocks it falls to the slow path
// for most of every block. The bytes decoded, and so the pixels, are the
// same. Damaged and short files end as with the stdio source: an empty
// file is an error, a file cut short gets a warning and an end marker.
constexpr std::size_t kFileBlockBytes = std::size_t{64} << 10;

struct FileSource {
    jpeg_source_mgr pub;  // first: libjpeg sees only this
    std::FILE* file;
    JOCTET* block;
    bool atStart;
};

void initFileSource(j_decompress_ptr cinfo) { reinterpret_cast<FileSource*>(cinfo->src)->atStart = true; }

boolean fillFileSource(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<FileSource*>(cinfo->src);
    std::size_t count = std::fread(source->block, 1, kFileBlockBytes, source->file);
    if (count == 0) {
        if (source->atStart) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->block[0] = 0xFF;
        source->block[1] = JPEG_EOI;
        count = 2;
    }
    source->pub.next_input_byte = source->block;
    source->pub.bytes_in_buffer = count;
    source->atStart = false;
    return TRUE;
}

void skipFileSource(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = cinfo->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        (void)(*source->fill_input_buffer)(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termFileSource(j_decompress_ptr) {}

void setFileSource(j_decompress_ptr cinfo, const void* file) {
    // From the decoder's permanent pool: released with the decoder, also
    // when a damaged file ends the decode by longjmp.
    auto* source = static_cast<FileSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(FileSource)));
    source->block = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kFileBlockBytes));
    source->file = static_cast<std::FILE*>(const_cast<void*>(file));
    source->pub.init_source = initFileSource;
    source->pub.fill_input_buffer = fillFileSource;
    source->pub.skip_input_data = skipFileSource;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = termFileSource;
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
    cinfo->src = &source->pub;
}

void setMemorySource(j_decompress_ptr cinfo, const void* source) {
    const auto* m = static_cast<const MemorySource*>(source);
    jpeg_mem_src(cinfo, m->data, m->size);
}

// Where the bytes come from and how many there are.
struct DecodeInput {
    SourceSetup setup;
    const void* source;
    uint64_t bytes;
};

long decoderMemoryFor(uint64_t inputBytes) {
    const uint64_t cap = static_cast<uint64_t>(LONG_MAX) / kDecoderMemoryPerInputByte;
    const long proportional = static_cast<long>(std::min(inputBytes, cap)) * kDecoderMemoryPerInputByte;
    return std::max(kMinDecoderMemory, proportional);
}

// Called by libjpeg as it consumes input: stops a file with more scans than
// any encoder writes.
void monitorProgress(j_common_ptr common) noexcept {
    const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number <= kMaxScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(common->err);
    err->abort = DecodeError::kTooManyScans;
    std::longjmp(err->jump, 1);
}

// Why libjpeg stopped: its own memory bound, our progress monitor, or a
// broken stream.
DecodeError reasonOf(const ErrorManager& err) {
    if (err.abort != DecodeError::kNone) return err.abort;
    if (err.pub.msg_code == JERR_NO_BACKING_STORE || err.pub.msg_code == JERR_OUT_OF_MEMORY) {
        return DecodeError::kDecoderMemory;
    }
    return DecodeError::kCodec;
}

bool isRestartMarker(int marker) { return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7; }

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
    std::free(state->rgbRow);
    state->rgbRow = nullptr;
}

void abandonDecode(j_decompress_ptr cinfo, DecodeState* state, DecodeError error) {
    releaseDecodeState(state);
    jpeg_destroy_decompress(cinfo);
    state->error = error;
}

// The arithmetic decoder does not warn when its scan data ends early: it
// reads on as zeros, which is also how every arithmetic scan legitimately
// ends. Data that ends (at a marker other than a restart) while more than
// the rows decoded ahead of the output remain to be delivered is a cut scan.
class ScanEndWatch {
public:
    explicit ScanEndWatch(j_decompress_ptr cinfo)
        : active(cinfo->arith_code && !jpeg_has_multiple_scans(cinfo)),
          slack(static_cast<JDIMENSION>(2 * cinfo->max_v_samp_factor * DCTSIZE + kRowsPerCall)) {}

    void afterRows(j_decompress_ptr cinfo) {
        if (!active || ended || cinfo->unread_marker == 0 || isRestartMarker(cinfo->unread_marker)) return;
        ended = true;
        early = cinfo->output_height - cinfo->output_scanline > slack;
    }
    bool endedEarly() const { return early; }

private:
    bool active;
    JDIMENSION slack;
    bool ended = false;
    bool early = false;
};

// One decoded row (as libjpeg delivers it) into row y of the image: CMYK
// made RGB, and colour brought to grey with the library's mean of the three
// channels when the caller wants grey, so the bytes equal decoding in colour
// and converting the page afterwards.
void storeRow(const DecodeState* state, int fileComponents, const unsigned char* decoded, uint32_t y) {
    const std::size_t rowBytes = static_cast<std::size_t>(state->width) * state->components;
    unsigned char* out = state->pixels + y * rowBytes;
    const auto width = static_cast<int32_t>(state->width);
    if (fileComponents == 4) {
        unsigned char* rgb = state->greyWanted ? state->rgbRow : out;
        convertCmykRow(decoded, rgb, state->width);
        if (state->greyWanted) QxBitsPerPixelConverter::qxMeanOfThreeRow(rgb, out, width);
    } else if (fileComponents == 3 && state->greyWanted) {
        QxBitsPerPixelConverter::qxMeanOfThreeRow(decoded, out, width);
    }
}

// Reads every scanline, several rows per call: straight into the pixel
// buffer when the rows are stored as decoded, else through the scratch rows
// (a few rows, cache-resident) and converted on the way.
bool readScanlines(j_decompress_ptr cinfo, DecodeState* state) {
    ScanEndWatch watch(cinfo);
    const int fileComponents = cinfo->output_components;
    const bool direct = fileComponents == state->components;
    const std::size_t rowBytes = static_cast<std::size_t>(state->width) * state->components;
    const std::size_t scratchRowBytes = static_cast<std::size_t>(state->width) * fileComponents;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION wanted = std::min<JDIMENSION>(kRowsPerCall, cinfo->output_height - first);
        JSAMPROW rows[kRowsPerCall];
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = direct ? state->pixels + (first + i) * rowBytes : state->scratch + i * scratchRowBytes;
        }
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, wanted);
        // Our sources never suspend, so no progress means a broken stream.
        if (got == 0) return false;
        watch.afterRows(cinfo);
        if (!direct) {
            for (JDIMENSION i = 0; i < got; ++i) storeRow(state, fileComponents, rows[i], first + i);
        }
    }
    state->scanEndedEarly = watch.endedEarly();
    return true;
}

// The decode proper; on return the decompressor is destroyed and either
// state->pixels holds the image or state->error says why not.
void runDecoder(j_decompress_ptr cinfo, ErrorManager* err, const DecodeInput* input,
                jpeg_progress_mgr* progress, DecodeState* state) {
    if (setjmp(err->jump) != 0) {
        abandonDecode(cinfo, state, reasonOf(*err));
        return;
    }
    jpeg_create_decompress(cinfo);
    state->decoderMemory = decoderMemoryFor(input->bytes);
    cinfo->mem->max_memory_to_use = state->decoderMemory;
    progress->progress_monitor = monitorProgress;
    cinfo->progress = progress;
    input->setup(cinfo, input->source);
    jpeg_read_header(cinfo, TRUE);
    state->width = cinfo->image_width;
    state->height = cinfo->image_height;
    state->densityUnit = cinfo->density_unit;
    state->xDensity = cinfo->X_density;
    state->yDensity = cinfo->Y_density;
    if (static_cast<uint64_t>(state->width) * state->height > qxGetMaxImagePixels()) {
        abandonDecode(cinfo, state, DecodeError::kTooLarge);
        return;
    }

    jpeg_start_decompress(cinfo);
    const int fileComponents = cinfo->output_components;
    if (fileComponents != 1 && fileComponents != 3 && fileComponents != 4) {
        abandonDecode(cinfo, state, DecodeError::kComponents);
        return;
    }
    state->components = fileComponents == 1 || state->greyWanted ? 1 : 3;
    state->pixels = allocPixelsNoThrow(static_cast<std::size_t>(state->width) * state->height *
                                       static_cast<std::size_t>(state->components));
    const bool direct = fileComponents == state->components;
    if (!direct) {
        state->scratch = static_cast<unsigned char*>(
            std::malloc(static_cast<std::size_t>(state->width) * fileComponents * kRowsPerCall));
    }
    if (fileComponents == 4 && state->greyWanted) {
        state->rgbRow = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(state->width) * 3));
    }
    if (state->pixels == nullptr || (!direct && state->scratch == nullptr) ||
        (fileComponents == 4 && state->greyWanted && state->rgbRow == nullptr)) {
        abandonDecode(cinfo, state, DecodeError::kNoMemory);
        return;
    }
    if (!readScanlines(cinfo, state)) {
        abandonDecode(cinfo, state, DecodeError::kCodec);
        return;
    }
    std::free(state->scratch);
    state->scratch = nullptr;
    std::free(state->rgbRow);
    state->rgbRow = nullptr;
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
        case DecodeError::kTooLarge:
            QX_CHECK_PIXEL_LIMIT(state.width, state.height, 13, "<QxJPGImage::qxLoadImage()>");
            return;
        case DecodeError::kTooManyScans:
            QX_THROW(7, "<QxJPGImage::qxLoadImage()> More than " + std::to_string(kMaxScans) +
                            " scans: not a file any encoder writes");
        case DecodeError::kDecoderMemory:
            QX_THROW(13, "<QxJPGImage::qxLoadImage()> A " + std::to_string(state.width) + " x " +
                             std::to_string(state.height) + " multi-scan image needs more decoder memory than " +
                             std::to_string(state.decoderMemory) + " bytes, more than its data can fill");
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
    // Unit 0 gives an aspect ratio only, and a unit past 2 none defined.
    head.resolutionKnown = state.densityUnit == 1 || state.densityUnit == 2;
    return head;
}

QxImage decode(const DecodeInput& input) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    ErrorManager err;
    installErrorManager(err);
    cinfo.err = &err.pub;
    jpeg_progress_mgr progress;
    std::memset(&progress, 0, sizeof progress);
    DecodeState state{};
    state.greyWanted = qxGetLoadOptions().grey;
    runDecoder(&cinfo, &err, &input, &progress, &state);
    QxPixelBuffer pixels(state.pixels);
    throwDecodeError(state);

    QxImage image(std::move(pixels), headFor(state));
    if (state.warnings > 0 || state.scanEndedEarly) {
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
    uint8_t densityUnit;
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

struct Density {
    uint8_t unit;
    uint16_t x;
    uint16_t y;
};

// Dots per inch (unit 1) for a resolution in inches, the ratio alone
// (unit 0) for an aspect ratio, and JFIF's 1:1 without unit when the image
// has no resolution, so that a reader is never shown one that was invented.
Density densityFor(const QxImage& image) {
    if (qxHasAbsoluteResolution(image)) {
        return {1, densityOf(image.qxGetXResolution()), densityOf(image.qxGetYResolution())};
    }
    if (qxHasAspectOnlyResolution(image)) {
        const uint16_t x = densityOf(image.qxGetXResolution());
        const uint16_t y = densityOf(image.qxGetYResolution());
        if (x > 0 && y > 0) return {0, x, y};
    }
    return {0, 1, 1};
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
    cinfo->density_unit = state->densityUnit;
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

void logCannotOpen(const char* path) {
    QxLogger::qxGetInstance()->qxPrintf(3, "\ncan't open file for output: %s\n", path != nullptr ? path : "(null)");
}

// The temporary file the image is written to; its failure (which names the
// path and the reason) is logged like any file that cannot be opened.
std::unique_ptr<QxAtomicFile> openOutput(const char* path) {
    try {
        return std::make_unique<QxAtomicFile>(path, "QxJPGImage::qxSaveImage");
    } catch (const QxException&) {
        logCannotOpen(path);
        throw;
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
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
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
    return decode(DecodeInput{setMemorySource, &source, source.size});
}

QxImage QxJPGImage::qxLoadImage(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        QxLogger* logger = QxLogger::qxGetInstance();
        logger->qxPrint("Can't open ", 3);
        logger->qxPrint(path != nullptr ? path : "(null)", 3);
        logger->qxPrint("\n", 3);
        QX_THROW(2, "<QxJPGImage::qxLoadImage()> Cannot open file!");
    }
    struct stat info {};
    const uint64_t bytes = ::fstat(::fileno(file.get()), &info) == 0 && info.st_size > 0
                               ? static_cast<uint64_t>(info.st_size)
                               : 0;
    return decode(DecodeInput{setFileSource, file.get(), bytes});
}

void QxJPGImage::qxLoadImage(const char* path, QxImage& image) const { image = qxLoadImage(path); }

int32_t QxJPGImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxJPGImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxJPGImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    qxRequireSinglePage("QxJPGImage", page, qxGetTotalPages(buffer, count), kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxJPGImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    refusePathPageBelowOne(page);
    qxRequireSinglePage("QxJPGImage", page, qxGetTotalPages(path), kQxModule);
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
    // Refused here rather than by libjpeg, before any file is touched.
    if (image.qxGetWidth() > JPEG_MAX_DIMENSION || image.qxGetHeight() > JPEG_MAX_DIMENSION) {
        QX_THROW(11, "<QxJPGImage::qxSaveImage()> A " + std::to_string(image.qxGetWidth()) + " x " +
                         std::to_string(image.qxGetHeight()) + " image does not fit in a JPEG file (at most " +
                         std::to_string(JPEG_MAX_DIMENSION) + " pixels a side)");
    }
    // The file it replaces stays until the new one is complete.
    const std::unique_ptr<QxAtomicFile> output = openOutput(path);
    QxFilePtr file(std::fopen(output->qxGetPath().c_str(), "wb"));
    if (file == nullptr) {
        logCannotOpen(path);
        QX_THROW(2, std::string("<QxJPGImage::qxSaveImage()> Cannot open file for output: ") + std::strerror(errno));
    }

    ErrorManager err;
    installErrorManager(err);
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err.pub;
    const Density density = densityFor(image);
    EncodeState state{image.qxGetData(),
                      image.qxGetWidth(),
                      image.qxGetHeight(),
                      depth,
                      image.qxGetRowBytes(),
                      density.unit,
                      density.x,
                      density.y,
                      quality,
                      nullptr,
                      false};
    runEncoder(&cinfo, &err, file.get(), &state);
    if (state.failed) {
        QX_THROW(7, "<QxJPGImage::qxSaveImage()> Compression Error!");
    }
    if (std::fclose(file.release()) != 0) {
        QX_THROW(2, std::string("<QxJPGImage::qxSaveImage()> Cannot write ") + path + ": " + std::strerror(errno));
    }
    output->qxCommit();
}
