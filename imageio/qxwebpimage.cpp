// WebP handler over libwebp. The decoder works on a whole buffer, so a file
// is read into memory first and both paths share one decoder.
#include "imageio/qxwebpimage.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "image/qxexception.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxloadoptions.h"

namespace {
// The module name handed to qxRequireSinglePage by both page loaders.
const char* const kQxModule = "qxwebpimage";

// "RIFF", four bytes of chunk size and "WEBP"; the size bytes are not checked.
constexpr int32_t kSignatureBytes = 12;

bool isSignature(const unsigned char* bytes) {
    return std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

// libwebp's status as the short reason appended to the code-4 message; the default also covers
// VP8_STATUS_OK and any code not listed.
const char* statusText(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "damaged bitstream";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "decoding suspended";
        case VP8_STATUS_USER_ABORT: return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "file cut short";
        default: return "unknown error";
    }
}

// Every decode failure throws code 4 under the qxLoadImage prefix, also when reached through the
// path overload or qxLoadImageAtPage.
[[noreturn]] void throwDecodeError(const char* what) {
    QX_THROW(4, std::string("<QxWebPImage::qxLoadImage()> Cannot decode WebP: ") + what);
}

// The deleter lets the unique_ptr free the decoder, and with it the canvas the returned frame
// points into, on every throw and on return from decode.
struct DecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const noexcept { WebPAnimDecoderDelete(decoder); }
};

using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, DecoderDeleter>;

// The first frame of an animation, composed on its canvas: RGBA rows owned
// by `decoder`. The canvas was checked against the pixel limit by the
// caller; the decoder is made (and the structure checked) before any
// buffer of ours is allocated, so a tiny file that claims a large canvas
// costs no more than libwebp's own canvas.
const uint8_t* decodeFirstFrame(const unsigned char* buffer, int32_t count, std::size_t bytes,
                                AnimDecoderPtr& decoder) {
    WebPAnimDecoderOptions options;
    // The Init call checks the header's ABI version against the loaded library, and fails on a
    // mismatch.
    if (!WebPAnimDecoderOptionsInit(&options)) throwDecodeError("library version mismatch");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{buffer, static_cast<std::size_t>(count)};
    decoder.reset(WebPAnimDecoderNew(&data, &options));
    if (decoder == nullptr) throwDecodeError("damaged animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count < 1 ||
        static_cast<std::size_t>(info.canvas_width) * info.canvas_height * 4 != bytes) {
        throwDecodeError("inconsistent animation canvas");
    }
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // The frame stays owned by the decoder and valid while it lives; the caller copies it out
    // before the decoder leaves scope.
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) throwDecodeError("damaged first frame");
    return frame;
}

// RGBA pixels into the image's RGB rows: composited onto white, or with the
// alpha dropped.
void storeRgba(const unsigned char* rgba, std::size_t pixels, bool flatten, QxImage& image) {
    // qxFlattenOntoWhite reads four bytes per pixel here and writes the image's RGB bytes.
    if (flatten) {
        qxFlattenOntoWhite(rgba, 4, pixels, image.qxGetData());
        return;
    }
    unsigned char* out = image.qxGetData();
    // Each RGBA pixel gives its first three bytes; the alpha byte is skipped.
    for (std::size_t i = 0; i < pixels; ++i, out += 3) std::memcpy(out, rgba + i * 4, 3);
}

// Decodes straight into the image's rows when alpha is not composited;
// otherwise through one RGBA buffer composited onto white.
QxImage decode(const unsigned char* buffer, int32_t count) {
    // A null buffer or fewer than 12 bytes fail as a header mismatch (code 7) before libwebp sees
    // the data.
    if (buffer == nullptr || count < kSignatureBytes || !isSignature(buffer)) {
        QX_THROW(7, "<QxWebPImage::qxLoadImage()> WebP header did not match expected.");
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(buffer, static_cast<std::size_t>(count), &features);
    if (status != VP8_STATUS_OK) throwDecodeError(statusText(status));
    // The header's size is checked against the pixel limit before any pixel buffer is allocated.
    QX_CHECK_PIXEL_LIMIT(features.width, features.height, 13, "<QxWebPImage::qxLoadImage()>");

    // Computed in size_t so the byte counts below (pixels * 3 and pixels * 4) do not overflow int.
    const std::size_t pixels = static_cast<std::size_t>(features.width) * static_cast<std::size_t>(features.height);
    // Compositing is needed only when the bitstream has alpha; without it the RGB decode writes
    // straight into the image.
    const bool flatten = features.has_alpha && qxGetLoadOptions().flattenAlpha;
    if (features.has_animation) {
        AnimDecoderPtr decoder;
        const uint8_t* frame = decodeFirstFrame(buffer, count, pixels * 4, decoder);
        // Allocated only after decodeFirstFrame has built the decoder and checked the canvas.
        QxImage image = QxImage::qxCreateForOverwrite(features.width, features.height, 24);
        storeRgba(frame, pixels, flatten, image);
        qxSetDecodedHead(image, 0.0f, 0.0f, true);
        return image;
    }
    QxImage image = QxImage::qxCreateForOverwrite(features.width, features.height, 24);
    if (flatten) {
        // A temporary RGBA buffer, since WebPDecodeRGBInto would drop the alpha needed for
        // compositing.
        const std::unique_ptr<unsigned char[]> rgba(new unsigned char[pixels * 4]);
        // The stride is width * 4, matching the tightly packed RGBA buffer of pixels * 4 bytes.
        if (WebPDecodeRGBAInto(buffer, static_cast<std::size_t>(count), rgba.get(), pixels * 4,
                               features.width * 4) == nullptr) {
            throwDecodeError("damaged image data");
        }
        storeRgba(rgba.get(), pixels, true, image);
    } else if (WebPDecodeRGBInto(buffer, static_cast<std::size_t>(count), image.qxGetData(), pixels * 3,
                                 image.qxGetRowBytes()) == nullptr) {
        throwDecodeError("damaged image data");
    }
    // Resolutions are 0.0 for every WebP image decoded here.
    qxSetDecodedHead(image, 0.0f, 0.0f, true);
    return image;
}
}  // namespace

QxWebPImage::QxWebPImage() : QxBaseImage("WebP", "webp", 5) {}

// A function-local static: built on the first call, and C++11 makes that first construction
// thread-safe.
QxWebPImage* QxWebPImage::qxGetInstance() {
    static QxWebPImage instance;
    return &instance;
}

bool QxWebPImage::qxSupportImageFile(const char* path) const {
    // A null path is handled as a file that cannot be opened (code 1).
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(1, "<QxWebPImage::qxSupportImageFile()> File could not be opened.");
    unsigned char signature[kSignatureBytes];
    // A file shorter than 12 bytes gives false rather than an error.
    return std::fread(signature, 1, kSignatureBytes, file.get()) == kSignatureBytes && isSignature(signature);
}

bool QxWebPImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    return buffer != nullptr && count >= kSignatureBytes && isSignature(buffer);
}

void QxWebPImage::qxSaveImage(const char* /*path*/, const QxImage& /*image*/) const {
    // Saving always throws code 3.
    QX_THROW(3, "<QxWebPImage::qxSaveImage()> Not Yet Implemented!");
}

QxImage QxWebPImage::qxLoadImage(const unsigned char* buffer, int32_t count) const { return decode(buffer, count); }

QxImage QxWebPImage::qxLoadImage(const char* path) const {
    // The whole file is read into memory because the decoder works on a buffer; that buffer is
    // then decoded by the same decode() the buffer overload uses.
    const std::vector<unsigned char> bytes = qxReadWholeFile(path, "QxWebPImage::qxLoadImage()");
    return decode(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// An animation counts as one page, its first frame.
int32_t QxWebPImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxWebPImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxWebPImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    // qxRequireSinglePage compares page with the count of 1 before anything is decoded.
    qxRequireSinglePage("QxWebPImage", page, qxGetTotalPages(buffer, count), kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxWebPImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxWebPImage", page, qxGetTotalPages(path), kQxModule);
    return qxLoadImage(path);
}
