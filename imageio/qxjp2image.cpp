// JPEG 2000 handler over OpenJPEG. The codec reads through a stream over
// the caller's bytes (a file is read into memory first), so both paths run
// the same decoder; the codec, stream and image are owned by guards.
#include "imageio/qxjp2image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxloadoptions.h"

namespace {
const char* const kQxModule = "qxjp2image";

// Compared byte for byte with the start of the data; a match selects the JP2 container decoder.
const unsigned char kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// A match selects the raw codestream decoder.
const unsigned char kCodestreamSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};
// The length of the longer signature, so one read of this many bytes lets the file probe test
// both.
constexpr int32_t kProbeBytes = 12;

// The length test comes first, so a buffer shorter than the signature is rejected without memcmp
// reading past its end.
bool isJp2(const unsigned char* bytes, std::size_t count) {
    return count >= sizeof kJp2Signature && std::memcmp(bytes, kJp2Signature, sizeof kJp2Signature) == 0;
}

bool isCodestream(const unsigned char* bytes, std::size_t count) {
    return count >= sizeof kCodestreamSignature &&
           std::memcmp(bytes, kCodestreamSignature, sizeof kCodestreamSignature) == 0;
}

// ---------------------------------------------------------------------------
// Messages: every one is logged; the last error is kept for the exception.

void onError(const char* message, void* data) {
    // `data` is the lastError string registered in decode; each error overwrites it, so the
    // exception carries only the most recent message.
    QxLogger::qxGetInstance()->qxPrintf(2, "OpenJPEG error: %s", message);
    *static_cast<std::string*>(data) = message;
}

void onWarning(const char* message, void* /*data*/) {
    QxLogger::qxGetInstance()->qxPrintf(2, "OpenJPEG warning: %s", message);
}

void onInfo(const char* message, void* /*data*/) {
    QxLogger::qxGetInstance()->qxPrintf(1, "OpenJPEG: %s", message);
}

// ---------------------------------------------------------------------------
// A read-only stream over a byte range.

struct Source {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

// Copies at most what remains: with size 100, position 90 and 32 bytes asked, 10 are copied and
// position becomes 100. With nothing left it returns (OPJ_SIZE_T)-1, the value OpenJPEG reads as
// end of stream.
OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T bytes, void* user) {
    Source* source = static_cast<Source*>(user);
    const std::size_t left = source->size - source->position;
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(bytes, left);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return n;
}

// Returns the distance actually moved, clamped at both ends: at position 5 a skip of -8 moves back
// 5 and returns -5; a forward skip stops at size.
OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void* user) {
    Source* source = static_cast<Source*>(user);
    const std::size_t left = source->size - source->position;
    if (bytes < 0) {
        const std::size_t back = std::min<std::size_t>(static_cast<std::size_t>(-bytes), source->position);
        source->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), left);
    source->position += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL seekSource(OPJ_OFF_T offset, void* user) {
    Source* source = static_cast<Source*>(user);
    // Seeking to exactly size is allowed (the end position); negative or larger offsets fail
    // without moving.
    if (offset < 0 || static_cast<uint64_t>(offset) > source->size) return OPJ_FALSE;
    source->position = static_cast<std::size_t>(offset);
    return OPJ_TRUE;
}

// The guards release codec, stream and image on every path out of decode, including each throw.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const noexcept { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const noexcept { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const noexcept { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// The reason is appended after ": " only when non-empty, so steps without a library message keep a
// clean text; every such failure uses code 4.
[[noreturn]] void throwDecodeError(const std::string& step, const std::string& reason) {
    QX_THROW(4, "<QxJP2Image::qxLoadImage()> " + step + (reason.empty() ? std::string() : ": " + reason));
}

// ---------------------------------------------------------------------------
// Conversion of the decoded components to 8-bit rows.

// Maps one component's samples to 0..255 through a table when the precision
// allows one (up to 16 bits, every real file), so the pixel loop is a lookup.
class SampleScale {
public:
    // Precision is clamped to 1..31 so the shifts below stay defined in int64_t. Signed components
    // get an offset of 2^(p-1), moving their range to 0..2^p-1; maximum is that upper bound, e.g.
    // 4095 for 12 bits.
    explicit SampleScale(const opj_image_comp_t& comp)
        : precision(std::min<OPJ_UINT32>(std::max<OPJ_UINT32>(comp.prec, 1), 31)),
          offset(comp.sgnd ? int64_t(1) << (precision - 1) : 0),
          maximum((int64_t(1) << precision) - 1) {}

    /// 8-bit unsigned samples: the value itself, clamped.
    bool plain() const { return precision == 8 && offset == 0; }

    // The sample is first shifted by the offset and clamped into 0..maximum; a signed 8-bit raw
    // value of -128 becomes 0.
    unsigned char operator()(OPJ_INT32 raw) const {
        const int64_t v = std::clamp<int64_t>(int64_t(raw) + offset, 0, maximum);
        if (precision == 8) return static_cast<unsigned char>(v);
        if (precision > 8) {
            // Rounded shift: the half bit below the kept ones rounds up.
            const int shift = static_cast<int>(precision) - 8;
            // 12 bits, v = 4095: shift 4 gives 255, bit 3 is set so 256, capped to 255. v = 8
            // gives 0 plus bit 3 = 1.
            return static_cast<unsigned char>(std::min<int64_t>((v >> shift) + ((v >> (shift - 1)) & 1), 255));
        }
        // Fewer than 8 bits scale up with rounding: 4 bits, v = 7 gives (1785 + 7) / 15 = 119, and
        // v = 15 gives 255.
        return static_cast<unsigned char>((v * 255 + maximum / 2) / maximum);
    }

private:
    OPJ_UINT32 precision;
    int64_t offset;
    int64_t maximum;
};

// Column index into a component for every image column, and the same for
// rows: a component sampled every dx pixels covers image columns
// [k*dx, (k+1)*dx) with its sample k.
std::vector<OPJ_UINT32> sampleIndex(OPJ_UINT32 origin, OPJ_UINT32 extent, OPJ_UINT32 step, OPJ_UINT32 compOrigin,
                                    OPJ_UINT32 compExtent) {
    // With origin 0, step 2 and compOrigin 0, image column 5 maps to sample 2. Indices below
    // compOrigin become 0 and those past the component are held at its last sample, so every entry
    // is a valid index.
    std::vector<OPJ_UINT32> index(extent);
    for (OPJ_UINT32 i = 0; i < extent; ++i) {
        const uint64_t k = (uint64_t(origin) + i) / step;
        index[i] = static_cast<OPJ_UINT32>(
            std::min<uint64_t>(k > compOrigin ? k - compOrigin : 0, compExtent > 0 ? compExtent - 1 : 0));
    }
    return index;
}

// Writes rows [first, last) of component `comp` into channel `channel` of
// `rows` (`channels` bytes per pixel, `stride` bytes per row; row `first`
// goes to the first row of `rows`).
void placeComponent(const opj_image_t& image, const opj_image_comp_t& comp, unsigned char* rows,
                    std::size_t stride, int channels, int channel, OPJ_UINT32 width, OPJ_UINT32 height,
                    OPJ_UINT32 first, OPJ_UINT32 last) {
    // A component on the image's own grid reads its rows directly; only subsampled or offset
    // components build the index tables.
    const SampleScale scale(comp);
    const OPJ_UINT32 dx = std::max<OPJ_UINT32>(comp.dx, 1);
    const OPJ_UINT32 dy = std::max<OPJ_UINT32>(comp.dy, 1);
    const bool full = dx == 1 && dy == 1 && comp.w == width && comp.h == height;
    const std::vector<OPJ_UINT32> columns =
        full ? std::vector<OPJ_UINT32>() : sampleIndex(image.x0, width, dx, comp.x0, comp.w);
    const std::vector<OPJ_UINT32> lines =
        full ? std::vector<OPJ_UINT32>() : sampleIndex(image.y0, height, dy, comp.y0, comp.h);
    for (OPJ_UINT32 y = first; y < last; ++y) {
        // Rows of comp.data are comp.w samples long, so the row start is the mapped line times
        // comp.w.
        const OPJ_INT32* source = comp.data + std::size_t(full ? y : lines[y]) * comp.w;
        // Starting at `channel` and stepping by `channels` interleaves each component into its
        // byte of every pixel.
        unsigned char* out = rows + (y - first) * stride + channel;
        if (full && scale.plain()) {
            // The common case kept free of the general mapping's branches.
            for (OPJ_UINT32 x = 0; x < width; ++x, out += channels) {
                *out = static_cast<unsigned char>(std::clamp<OPJ_INT32>(source[x], 0, 255));
            }
        } else if (full) {
            for (OPJ_UINT32 x = 0; x < width; ++x, out += channels) *out = scale(source[x]);
        } else {
            for (OPJ_UINT32 x = 0; x < width; ++x, out += channels) *out = scale(source[columns[x]]);
        }
    }
}

// The colour page brought to grey (the library's mean of the three
// channels) a few rows at a time, for a caller that wants grey: the same
// bytes as converting the colour page, without making it.
QxImage greyImage(const opj_image_t& image, OPJ_UINT32 width, OPJ_UINT32 height) {
    // Sixteen rows of three-channel samples are held at a time, so memory is width * 48 bytes
    // instead of a whole colour page.
    constexpr OPJ_UINT32 kStripRows = 16;
    QxImage result = QxImage::qxCreateForOverwrite(static_cast<int32_t>(width), static_cast<int32_t>(height), 8);
    std::vector<unsigned char> strip(std::size_t(width) * 3 * kStripRows);
    for (OPJ_UINT32 first = 0; first < height; first += kStripRows) {
        const OPJ_UINT32 last = std::min(height, first + kStripRows);
        // All three components must be in the strip before the mean is taken, since each grey byte
        // needs one sample of each.
        for (int c = 0; c < 3; ++c) {
            placeComponent(image, image.comps[c], strip.data(), std::size_t(width) * 3, 3, c, width, height, first,
                           last);
        }
        for (OPJ_UINT32 y = first; y < last; ++y) {
            QxBitsPerPixelConverter::qxMeanOfThreeRow(strip.data() + std::size_t(y - first) * width * 3,
                                                      result.qxGetData() + std::size_t(y) * width,
                                                      static_cast<int32_t>(width));
        }
    }
    qxSetDecodedHead(result, 0.0f, 0.0f, true);
    return result;
}

QxImage toImage(const opj_image_t& image) {
    const OPJ_UINT32 width = image.x1 - image.x0;
    const OPJ_UINT32 height = image.y1 - image.y0;
    // Colour needs at least three components; one component past the colours is alpha, so two
    // components mean grey with alpha and four mean colour with alpha, while three have none.
    const int colours = image.numcomps >= 3 ? 3 : 1;
    const bool hasAlpha = image.numcomps == static_cast<OPJ_UINT32>(colours) + 1;
    const bool flatten = hasAlpha && qxGetLoadOptions().flattenAlpha;
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        // Checked before any placement because placeComponent reads data and indexes up to w - 1
        // and h - 1.
        if (image.comps[c].data == nullptr || image.comps[c].w == 0 || image.comps[c].h == 0) {
            throwDecodeError("Component without samples", "");
        }
    }
    // Only an unflattened colour page takes the strip path; a flattened one goes through the full
    // 24-bit route below.
    if (colours == 3 && !flatten && qxGetLoadOptions().grey) return greyImage(image, width, height);
    QxImage result = QxImage::qxCreateForOverwrite(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                   colours == 3 ? 24 : 8);
    // The colours and alpha are interleaved into a temporary buffer first, because
    // qxFlattenOntoWhite takes all channels of each pixel together and writes the result pixels.
    if (flatten) {
        const int channels = colours + 1;
        std::vector<unsigned char> samples(std::size_t(width) * height * channels);
        for (int c = 0; c < channels; ++c) {
            placeComponent(image, image.comps[c], samples.data(), std::size_t(width) * channels, channels, c, width,
                           height, 0, height);
        }
        qxFlattenOntoWhite(samples.data(), channels, std::size_t(width) * height, result.qxGetData());
    } else {
        // Only the colour components are placed, so an alpha component is dropped here; the stride
        // comes from the result's row bytes rather than width times colours.
        for (int c = 0; c < colours; ++c) {
            placeComponent(image, image.comps[c], result.qxGetData(), static_cast<std::size_t>(result.qxGetRowBytes()),
                           colours, c, width, height, 0, height);
        }
    }
    qxSetDecodedHead(result, 0.0f, 0.0f, true);
    return result;
}

QxImage decode(const unsigned char* buffer, int32_t count) {
    // A null or empty buffer is reported with the same code 7 as a signature mismatch.
    if (buffer == nullptr || count <= 0) QX_THROW(7, "<QxJP2Image::qxLoadImage()> JPEG 2000 header did not match expected.");
    const std::size_t size = static_cast<std::size_t>(count);
    const bool jp2 = isJp2(buffer, size);
    if (!jp2 && !isCodestream(buffer, size)) {
        QX_THROW(7, "<QxJP2Image::qxLoadImage()> JPEG 2000 header did not match expected.");
    }

    std::string lastError;
    // The signature decides the codec: the container form needs the JP2 decoder, the bare
    // codestream the J2K one.
    CodecPtr codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (codec == nullptr) QX_THROW(1, "<QxJP2Image::qxLoadImage()> Unable to create the JPEG 2000 decoder.");
    // lastError is declared before the codec guard, so it outlives the codec that may still call
    // this handler.
    opj_set_error_handler(codec.get(), onError, &lastError);
    opj_set_warning_handler(codec.get(), onWarning, nullptr);
    opj_set_info_handler(codec.get(), onInfo, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) throwDecodeError("Decoder set-up failed", lastError);

    // Declared before the stream guard, so the stream is destroyed before the Source its callbacks
    // point to.
    Source source{buffer, size, 0};
    // OPJ_TRUE creates an input stream; the chunk size is the library's default.
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (stream == nullptr) QX_THROW(1, "<QxJP2Image::qxLoadImage()> Unable to create the JPEG 2000 stream.");
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    // The total length lets the library bound its seeks and skips against the buffer.
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readSource);
    opj_stream_set_skip_function(stream.get(), skipSource);
    opj_stream_set_seek_function(stream.get(), seekSource);

    opj_image_t* raw = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    // Wrapped at once so a partly built image is freed even when the header read failed.
    ImagePtr image(raw);
    if (!headerRead || image == nullptr) throwDecodeError("Cannot read the header", lastError);
    // The area is checked before the pixel limit, and the limit takes int64_t extents so the
    // product cannot overflow.
    if (image->x1 <= image->x0 || image->y1 <= image->y0) throwDecodeError("Empty image area", "");
    QX_CHECK_PIXEL_LIMIT(int64_t(image->x1) - image->x0, int64_t(image->y1) - image->y0, 13,
                         "<QxJP2Image::qxLoadImage()>");
    // One to four components cover grey, grey with alpha, colour and colour with alpha; anything
    // else fails with code 8 before decoding.
    if (image->numcomps < 1 || image->numcomps > 4) {
        QX_THROW(8, "<QxJP2Image::qxLoadImage()> Unsupported number of components: " +
                        std::to_string(image->numcomps));
    }
    // These colour spaces would need conversion before the samples could be used as channels, so
    // they are refused before the costly decode.
    if (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC ||
        image->color_space == OPJ_CLRSPC_CMYK) {
        QX_THROW(8, "<QxJP2Image::qxLoadImage()> Unsupported JPEG 2000 colour space");
    }
    // Both the decode and the end of decompression must succeed; either failure reports the last
    // library error.
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        throwDecodeError("Cannot decode the image", lastError);
    }
    return toImage(*image);
}
}  // namespace

// Registered under four extensions with priority 5.
QxJP2Image::QxJP2Image() : QxBaseImage("JPEG2000", "jp2,j2k,j2c,jpc", 5) {}

// A function-local static, built once on first use.
QxJP2Image* QxJP2Image::qxGetInstance() {
    static QxJP2Image instance;
    return &instance;
}

// A file that cannot be opened throws code 1; one shorter than a signature yields fewer bytes from
// fread and is refused by the length tests.
bool QxJP2Image::qxSupportImageFile(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(1, "<QxJP2Image::qxSupportImageFile()> File could not be opened.");
    unsigned char signature[kProbeBytes];
    const std::size_t got = std::fread(signature, 1, kProbeBytes, file.get());
    return isJp2(signature, got) || isCodestream(signature, got);
}

bool QxJP2Image::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    if (buffer == nullptr || count <= 0) return false;
    return isJp2(buffer, static_cast<std::size_t>(count)) || isCodestream(buffer, static_cast<std::size_t>(count));
}

void QxJP2Image::qxSaveImage(const char* /*path*/, const QxImage& /*image*/) const {
    QX_THROW(3, "<QxJP2Image::qxSaveImage()> Not Yet Implemented!");
}

QxImage QxJP2Image::qxLoadImage(const unsigned char* buffer, int32_t count) const { return decode(buffer, count); }

// The whole file is read into memory so files and buffers run through the same decode.
QxImage QxJP2Image::qxLoadImage(const char* path) const {
    const std::vector<unsigned char> bytes = qxReadWholeFile(path, "QxJP2Image::qxLoadImage()");
    return decode(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Every input counts as one page, whatever it holds.
int32_t QxJP2Image::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxJP2Image::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

// The page is checked against the count of one before the buffer is decoded.
QxImage QxJP2Image::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    qxRequireSinglePage("QxJP2Image", page, qxGetTotalPages(buffer, count), kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxJP2Image::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxJP2Image", page, qxGetTotalPages(path), kQxModule);
    return qxLoadImage(path);
}
