// GIF handler: reading through image_read_gif, writing its own GIF87a
// stream (logical screen, 256-entry global and local tables, one image of
// literal 9-bit codes).
#include "imageio/qxgifimage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxgifutilities.h"

namespace {
const char* const kQxModule = "qxgifimage";

constexpr int kSignatureBytes = 6;
// Only six bytes are compared, but a buffer probe also asks for at least eight.
constexpr int kProbeMinimum = 8;
constexpr int kTableEntries = 256;
constexpr int kMaxSide = 65535;  // sides are 16-bit fields
// Fixed parts of the stream and the slack of the data; see bufferSizeFor.
constexpr std::size_t kFixedBytes = 1606;
// A clear code is written before every this many pixels, so that an
// encoder that never adds codes keeps the decoder's table below 9 bits.
constexpr std::size_t kPixelsPerClear = 254;

// Lets unique_ptr release blocks from malloc with free, matching how readWholeFile allocates.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Room for the whole stream: at most 9/8 byte per pixel, a clear code per
// 254 pixels, the end code and a length byte per 255 data bytes, plus the
// 1563 fixed bytes.
std::size_t bufferSizeFor(std::size_t pixels) { return 2 * pixels + kFixedBytes; }

// Lowers up to six characters and stops at a NUL, so the test is case-insensitive and a shorter
// text never matches; both GIF87a and GIF89a are accepted.
bool hasSignature(const char* text) {
    char lower[kSignatureBytes + 1] = {};
    for (int i = 0; i < kSignatureBytes && text[i] != '\0'; ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return std::strcmp(lower, "gif87a") == 0 || std::strcmp(lower, "gif89a") == 0;
}

// Decodes `bytes` (malloc'd; image_read_gif takes it) into a 24-bit image.
QxImage decode(unsigned char* bytes, int32_t count) {
    gif_image* canvasRecord = nullptr;
    if (image_read_gif(bytes, count, &canvasRecord) == 0) {
        QX_THROW(8, "<QxGIFImage::qxLoadImage()> Error in image_read_gif.");
    }
    // On success the record is handed to gif_image_ptr, which owns it for the rest of the
    // function.
    const gif_image_ptr canvas(canvasRecord);
    const int32_t width = canvas->width;
    const int32_t height = canvas->height;
    QxImage image = QxImage::qxCreateForOverwrite(width, height, 24);
    image.qxSetHead(width, height, 24, static_cast<float>(canvas->xResolution),
                    static_cast<float>(canvas->yResolution), true);
    image.qxSetResolutionKnown(false);  // GIF stores none; 200 is the default
    image.qxSetFormat(QX_COLOR);
    // The canvas holds three planes of width * height bytes each, red, then green, then blue, and
    // the loop interleaves them into R, G, B triples. Example: 2 x 1 pixels give planes at offsets
    // 0, 2 and 4, so pixel 1 takes bytes 1, 3 and 5.
    const std::size_t planeBytes = static_cast<std::size_t>(width) * height;
    const unsigned char* red = canvas->pixels;
    const unsigned char* green = red + planeBytes;
    const unsigned char* blue = green + planeBytes;
    unsigned char* out = image.qxGetData();
    for (std::size_t i = 0; i < planeBytes; ++i, out += 3) {
        out[0] = red[i];
        out[1] = green[i];
        out[2] = blue[i];
    }
    return image;
}

unsigned char* mallocCopy(const unsigned char* buffer, int32_t count) {
    // At least one byte is allocated, so a zero count still yields a block. The copy exists
    // because decode hands its input to image_read_gif, so the caller's buffer is never given
    // away.
    auto* copy = static_cast<unsigned char*>(std::malloc(count > 0 ? static_cast<std::size_t>(count) : 1));
    if (copy == nullptr) QX_THROW(13, "<QxGIFImage::qxLoadImage()> Unable to allocate Memory");
    if (count > 0) std::memcpy(copy, buffer, static_cast<std::size_t>(count));
    return copy;
}

// The whole file in one malloc'd buffer; *count is its size.
unsigned char* readWholeFile(std::FILE* file, int32_t* count) {
    if (std::fseek(file, 0, SEEK_END) != 0) QX_THROW(8, "<QxGIFImage::qxLoadImage()> Cannot read the file.");
    const long size = std::ftell(file);
    if (size < 0 || size > std::numeric_limits<int32_t>::max() || std::fseek(file, 0, SEEK_SET) != 0) {
        QX_THROW(8, "<QxGIFImage::qxLoadImage()> Cannot read the file.");
    }
    std::unique_ptr<unsigned char, FreeDeleter> bytes(
        static_cast<unsigned char*>(std::malloc(size > 0 ? static_cast<std::size_t>(size) : 1)));
    if (bytes == nullptr) QX_THROW(13, "<QxGIFImage::qxLoadImage()> Unable to allocate Memory");
    *count = static_cast<int32_t>(std::fread(bytes.get(), 1, static_cast<std::size_t>(size), file));
    // Ownership passes to the caller, here decode.
    return bytes.release();
}

void putLe16(QxGIFArray<unsigned char>& array, int32_t value) {
    // Low byte first, as GIF stores its 16-bit fields: 300 becomes 0x2C, 0x01.
    array.qxPush(static_cast<unsigned char>(value & 0xFF));
    array.qxPush(static_cast<unsigned char>((value >> 8) & 0xFF));
}
}  // namespace

// The writer's arrays share this allocation failure, raised as code 13.
void qxThrowGIFArrayAllocation() { QX_THROW(13, "<QxGIFImage::qxSaveImage()> Unable to allocate Memory"); }

// ---------------------------------------------------------------------------
// QxGIFImage

QxGIFImage::QxGIFImage() : QxBaseImage("GIF", "gif", 5) {}

QxGIFImage* QxGIFImage::qxGetInstance() {
    // A function-local static, built on the first call.
    static QxGIFImage instance;
    return &instance;
}

bool QxGIFImage::qxSupportImageFile(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        QxLogger::qxGetInstance()->qxPrintf(3, "<QxGIFImage::qxSupportImageFile()>Unable to open filename %s\n",
                                            path != nullptr ? path : "(null)");
        QX_THROW(2, "Could not open incoming image");
    }
    char line[kSignatureBytes + 1] = {};
    // fgets reads at most six characters and stops after a line feed; an empty file gives false.
    if (std::fgets(line, sizeof line, file.get()) == nullptr) return false;
    return hasSignature(line);
}

bool QxGIFImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    if (buffer == nullptr || count < kProbeMinimum) return false;
    char head[kSignatureBytes + 1] = {};
    std::memcpy(head, buffer, kSignatureBytes);
    return hasSignature(head);
}

QxImage QxGIFImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    // A null buffer or a negative count is treated as empty input.
    if (buffer == nullptr || count < 0) count = 0;
    return decode(mallocCopy(buffer, count), count);
}

QxImage QxGIFImage::qxLoadImage(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) {
        QxLogger::qxGetInstance()->qxPrintf(3, "<QxGIFImage::qxLoadImage()> Unable to open filename %s\n",
                                            path != nullptr ? path : "(null)");
        QX_THROW(2, "<QxGIFImage::qxLoadImageAtPage()> Could not open incoming image");
    }
    int32_t count = 0;
    unsigned char* bytes = readWholeFile(file.get(), &count);
    // Closed before decoding, so the file is not held open while the image is built.
    file.reset();
    return decode(bytes, count);
}

int32_t QxGIFImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxGIFImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxGIFImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    // The page is checked against the single page before any decoding.
    qxRequireSinglePage("QxGIFImage", page, qxGetTotalPages(buffer, count), kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxGIFImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxGIFImage", page, qxGetTotalPages(path), kQxModule);
    return qxLoadImage(path);
}

void QxGIFImage::qxSaveImage(const char* path, const QxImage& image) const {
    // Colours are reduced first, since the encoder below takes only 24-bit images with at most 256
    // distinct colours.
    const QxImage reduced = QxBitsPerPixelConverter::qxReduceColors(image, nullptr);
    // Sized for the whole file, so the encoded stream is built in memory before any file exists.
    QxGIFArray<unsigned char> stream(bufferSizeFor(static_cast<std::size_t>(reduced.qxGetWidth()) *
                                                   static_cast<std::size_t>(reduced.qxGetHeight())));
    {
        // The image writer keeps its settings in class-wide fields, so two
        // threads saving at once would mix them: one encoding at a time.
        static std::mutex encoderLock;
        const std::lock_guard<std::mutex> lock(encoderLock);
        const QxGlobalGIFImage gif(reduced);
        gif.qxWriteStream(stream);
    }

    // Opened only now, so a failed encoding leaves no file behind.
    QxFilePtr file(path != nullptr ? std::fopen(path, "wb") : nullptr);
    if (file == nullptr) QX_THROW(4, "<QxGIFImage::qxSaveImage()> Could not open file for writing.");
    const std::size_t written = std::fwrite(stream.qxGetData(), 1, stream.qxGetLength(), file.get());
    // release hands the stream to fclose so QxFilePtr does not close it again. On a short write
    // the condition stops before release, and the owner closes the file as the code-4 throw
    // unwinds.
    if (written != stream.qxGetLength() || std::fclose(file.release()) != 0) {
        QX_THROW(4, "<QxGIFImage::qxSaveImage()> Could not write the file.");
    }
}

// ---------------------------------------------------------------------------
// Writer: the image

int QxGIFImage::QxLocalGIFImage::bitsPerPixel = 0;
// These class-wide settings are shared by every writer. QxGlobalGIFImage's constructor clears them
// with qxResetSettings before each encoding, which is why qxSaveImage holds encoderLock.
int QxGIFImage::QxLocalGIFImage::clearCode = 0;
int QxGIFImage::QxLocalGIFImage::endCode = 0;
int QxGIFImage::QxLocalGIFImage::tableSizeExponent = 0;
const unsigned char* QxGIFImage::QxLocalGIFImage::sourcePixels = nullptr;
int32_t QxGIFImage::QxLocalGIFImage::sourceRowBytes = 0;
int32_t QxGIFImage::QxLocalGIFImage::sourceHeight = 0;
int32_t QxGIFImage::QxLocalGIFImage::sourceWidth = 0;
std::size_t QxGIFImage::QxLocalGIFImage::pixelCount = 0;
std::size_t QxGIFImage::QxLocalGIFImage::bufferSize = 0;

void QxGIFImage::QxLocalGIFImage::qxResetSettings() {
    bitsPerPixel = 0;
    clearCode = 0;
    endCode = 0;
    tableSizeExponent = 0;
    sourcePixels = nullptr;
    sourceRowBytes = 0;
    sourceHeight = 0;
    sourceWidth = 0;
    pixelCount = 0;
    bufferSize = 0;
}

void QxGIFImage::QxLocalGIFImage::qxInitialise(const QxImage& image) {
    // The source fields must be set before makeLocalImage, which reads them and fills colours,
    // indices and data in one pass.
    sourcePixels = image.qxGetData();
    sourceRowBytes = image.qxGetRowBytes();
    sourceHeight = image.qxGetHeight();
    sourceWidth = image.qxGetWidth();
    // The product is computed in size_t, so a 65535 x 65535 image does not overflow int32_t.
    pixelCount = static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(sourceHeight);
    bufferSize = bufferSizeFor(pixelCount);
    descriptor.qxReserve(38);
    colours.qxReserve(kTableEntries);
    indices.qxReserve(pixelCount);
    data.qxReserve(bufferSize);
    // The image covers the whole screen, so the descriptor's position is 0, 0.
    left = 0;
    top = 0;
    width = sourceWidth;
    height = sourceHeight;
    makeLocalImage();
}

void QxGIFImage::QxLocalGIFImage::makeLocalImage() {
    // Open addressing over 264 slots, home slot r ^ g ^ b, linear probing.
    constexpr int kSlots = 264;
    // -8 can never be a key, since keys are non-negative 24-bit values r << 16 | g << 8 | b.
    constexpr long kEmpty = -8;
    long keys[kSlots];
    unsigned char slotIndex[kSlots] = {};
    for (long& key : keys) key = kEmpty;

    unsigned char* out = indices.qxClaim(pixelCount);
    std::size_t n = 0;
    // Starting from kEmpty forces a lookup for the first pixel.
    long lastKey = kEmpty;
    unsigned char lastIndex = 0;
    for (int32_t y = 0; y < sourceHeight; ++y) {
        const unsigned char* p = sourcePixels + static_cast<std::size_t>(y) * sourceRowBytes;
        for (int32_t x = 0; x < sourceWidth; ++x, p += 3) {
            const long key = (static_cast<long>(p[0]) << 16) | (p[1] << 8) | p[2];
            // Runs of one colour are the rule on documents: skip the lookup.
            if (key != lastKey) {
                // Example: (10, 20, 30) has key 0x0A141E and home slot 10 ^ 20 ^ 30 = 0. A later
                // (0, 0, 0) also hashes to 0, finds it taken by another key and moves to slot 1.
                // Home slots lie in 0..255 and at most 256 keys are stored in 264 slots, so
                // probing always reaches a free or matching slot.
                int slot = p[0] ^ p[1] ^ p[2];
                while (keys[slot] != kEmpty && keys[slot] != key) slot = (slot + 1) % kSlots;
                if (keys[slot] == kEmpty) {
                    // Indices are given in order of first appearance. The 257th distinct colour
                    // throws code 7, since a byte index and the 256-entry table hold no more.
                    if (colours.qxGetLength() == kTableEntries) {
                        QX_THROW(7, "<QxGIFImage::QxLocalGIFImage::makeLocalImage()> Error: Image has too many "
                                    "colors: QxGIFImage::qxSaveImage!");
                    }
                    keys[slot] = key;
                    slotIndex[slot] = static_cast<unsigned char>(colours.qxGetLength());
                    colours.qxPush(key);
                }
                lastKey = key;
                lastIndex = slotIndex[slot];
            }
            out[n++] = lastIndex;
        }
    }
    indices.qxCommit(n);
    // After qxResetSettings this is always 0, so every encoding uses 8-bit indices: clear code
    // 256, end code 257 and 256-entry tables.
    if (bitsPerPixel == 0) {
        bitsPerPixel = 8;
        clearCode = 256;
        endCode = 257;
        tableSizeExponent = 8;
    }
    // The descriptor comes before the data; both go into this object's arrays for qxWriteStream to
    // copy.
    writeDescriptor();
    writeData();
}

void QxGIFImage::QxLocalGIFImage::writeDescriptor() {
    descriptor.qxPush(static_cast<unsigned char>(left));
    descriptor.qxPush(0);
    descriptor.qxPush(static_cast<unsigned char>(top));
    descriptor.qxPush(0);
    putLe16(descriptor, width);
    putLe16(descriptor, height);
    // 0x80 marks a local colour table, and the low three bits n give 2^(n + 1) entries, so
    // exponent 8 writes 0x87 for 256 entries.
    descriptor.qxPush(static_cast<unsigned char>(0x80 | ((tableSizeExponent - 1) & 7)));
}

void QxGIFImage::QxLocalGIFImage::writeData() {
    // With 8-bit indices, the clear and end codes need 9 bits.
    const int codeWidth = bitsPerPixel + 1;
    QxGIFArray<unsigned char> packed(bufferSize);
    unsigned char* out = packed.qxClaim(bufferSize);
    std::size_t n = 0;
    uint32_t pending = 0;
    int bits = 0;
    // Codes are packed least significant bit first. Example: clear 256 sets pending to 256 and
    // bits to 9, emitting 0x00 and leaving 1 in one bit. Index 5 then adds 5 << 1 to make 11 over
    // 10 bits, emitting 0x0B with 2 bits left.
    auto put = [&](uint32_t code) {
        pending |= code << bits;
        bits += codeWidth;
        while (bits >= 8) {
            out[n++] = static_cast<unsigned char>(pending & 0xFF);
            pending >>= 8;
            bits -= 8;
        }
    };
    const unsigned char* index = indices.qxGetData();
    for (std::size_t i = 0; i < pixelCount; ++i) {
        // After a clear the decoder's next free code is 258, and each later code adds one. So 254
        // literals bring it to 511, and the following code is still read as 9 bits. Testing i
        // first also makes the stream open with a clear.
        if (i % kPixelsPerClear == 0) put(static_cast<uint32_t>(clearCode));
        put(index[i]);
    }
    put(static_cast<uint32_t>(endCode));
    // Flushes the last partial byte, with its upper bits zero.
    if (bits > 0) out[n++] = static_cast<unsigned char>(pending & 0xFF);
    packed.qxCommit(n);
    // writeBlocks adds the sub-block framing around the packed bytes.
    writeBlocks(packed.qxGetData(), n);
}

void QxGIFImage::QxLocalGIFImage::writeBlocks(const unsigned char* bytes, std::size_t count) {
    constexpr std::size_t kBlock = 255;
    // Example: 600 bytes give blocks of 255, 255 and 90, each after its length byte, then the
    // terminating 0. That is 604 bytes, exactly the 600 + 600 / 255 + 2 claimed.
    unsigned char* out = data.qxClaim(count + count / kBlock + 2);
    std::size_t n = 0;
    std::size_t at = 0;
    // The loop leaves between 1 and 255 bytes for the last block whenever count is at least 1, and
    // the end code makes count at least 1, so no empty block comes before the terminator.
    while (count - at >= kBlock + 1) {
        out[n++] = static_cast<unsigned char>(kBlock);
        std::memcpy(out + n, bytes + at, kBlock);
        n += kBlock;
        at += kBlock;
    }
    out[n++] = static_cast<unsigned char>(count - at);
    std::memcpy(out + n, bytes + at, count - at);
    n += count - at;
    out[n++] = 0;
    data.qxCommit(n);
}

// ---------------------------------------------------------------------------
// Writer: the file

QxGIFImage::QxGlobalGIFImage::QxGlobalGIFImage(const QxImage& image_) : image(image_) {
    if (image.qxGetDepth() != 24) {
        QX_THROW(7, "<QxGIFImage::QxGlobalGIFImage::QxGlobalGIFImage()> Image format not recognized in "
                    "QxGIFImage::qxSaveImage!");
    }
    // GIF sides are 16-bit fields, so larger images are refused before anything is encoded.
    if (image.qxGetWidth() > kMaxSide || image.qxGetHeight() > kMaxSide) {
        QX_THROW(7, "<QxGIFImage::QxGlobalGIFImage::QxGlobalGIFImage()> A GIF side is at most 65535 pixels.");
    }
    header.qxReserve(8);
    width = image.qxGetWidth();
    height = image.qxGetHeight();
    pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    bufferSize = bufferSizeFor(pixelCount);
    // Must run before local.qxInitialise: makeLocalImage picks the code settings only when
    // bitsPerPixel is 0, and colourResolution is read from them just after.
    QxLocalGIFImage::qxResetSettings();
    local.qxInitialise(image);
    colourResolution = QxLocalGIFImage::bitsPerPixel;
    putLe16(header, width);
    putLe16(header, height);
    // With 8 bits this packs 0x80 | 7 << 4 | 7 = 0xF7: a global table, 8-bit colour resolution and
    // 256 entries.
    header.qxPush(static_cast<unsigned char>(0x80 | ((colourResolution - 1) & 7) << 4 |
                                             ((QxLocalGIFImage::tableSizeExponent - 1) & 7)));
    header.qxPush(0);  // background colour index
    header.qxPush(0);  // pixel aspect ratio
}

void QxGIFImage::QxGlobalGIFImage::writeColourTable(QxGIFArray<unsigned char>& out) const {
    const std::size_t used = local.colours.qxGetLength();
    // Always 256 R, G, B entries, 768 bytes, with unused ones black, matching the 256-entry size
    // the headers declare.
    for (std::size_t i = 0; i < kTableEntries; ++i) {
        const long colour = i < used ? local.colours[i] : 0;
        out.qxPush(static_cast<unsigned char>((colour >> 16) & 0xFF));
        out.qxPush(static_cast<unsigned char>((colour >> 8) & 0xFF));
        out.qxPush(static_cast<unsigned char>(colour & 0xFF));
    }
}

void QxGIFImage::QxGlobalGIFImage::qxWriteStream(QxGIFArray<unsigned char>& out) const {
    // The order is signature, screen descriptor, global table, image separator, image descriptor,
    // local table, code size, data sub-blocks and trailer. The same table is written as both
    // global and local.
    for (const char c : {'G', 'I', 'F', '8', '7', 'a'}) out.qxPush(static_cast<unsigned char>(c));
    out.qxAppend(header);
    writeColourTable(out);
    out.qxPush(0x2C);  // image separator
    out.qxAppend(local.descriptor);
    writeColourTable(out);
    // 8, the index width; from it the decoder starts with 9-bit codes.
    out.qxPush(static_cast<unsigned char>(QxLocalGIFImage::bitsPerPixel));  // LZW minimum code size
    out.qxAppend(local.data);
    out.qxPush(0x3B);  // trailer
}
