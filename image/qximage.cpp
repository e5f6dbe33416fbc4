// The image type: header, owned pixel buffer, pixel accessors and tags.
#include "image/qximage.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {
const char* const kQxModule = "qximage";

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this a huge-page-aligned block wastes more than it saves.
constexpr std::size_t kHugeThreshold = std::size_t(1) << 20;
// Every index of the library is 32-bit: no buffer may exceed what it can address.
constexpr std::size_t kMaxImageBytes = static_cast<std::size_t>(INT32_MAX);

// Channels and rowBytes follow from depth and width for the three supported
// depths; for any other depth they keep their previous values.
bool isSupportedDepth(int32_t depth) { return depth == 1 || depth == 8 || depth == 24; }

void deriveLayout(QxImageHead& head) {
    if (isSupportedDepth(head.depth)) {
        head.channels = head.depth == 24 ? 3 : 1;
        head.rowBytes = head.qxGetRowBytesFor();
    }
}

// Rows of any other depth have no defined size: a buffer for them would
// be too short for the accessors and operations that index it.
void requireSupportedDepth(int32_t depth, const char* operation) {
    if (!isSupportedDepth(depth)) {
        QX_THROW(11, std::string("<QxImage::") + operation + "()> Unsupported depth " +
                         std::to_string(depth) + " (1, 8 or 24 expected)");
    }
}

// rowBytes x height of a header, refused (code 13) when negative or beyond
// what a 32-bit index can address.
std::size_t bufferBytes(const QxImageHead& head) {
    const int64_t bytes = static_cast<int64_t>(head.rowBytes) * head.height;
    if (head.rowBytes < 0 || head.height < 0 || static_cast<uint64_t>(bytes) > kMaxImageBytes) {
        QX_THROW(13, "Error Allocating Image Data memory");
    }
    return static_cast<std::size_t>(bytes);
}
}  // namespace

// ---------------------------------------------------------------------------
// Pixel buffers

unsigned char* qxAllocPixels(std::size_t size) {
    // Refused before the rounding below, which would wrap a size near
    // SIZE_MAX into a tiny block.
    if (size > kMaxImageBytes) {
        QX_THROW(13, "Error Allocating Image Data memory");
    }
    if (size == 0) size = 1;
    void* p = nullptr;
    if (size >= kHugeThreshold) {
        const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
        p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
        if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    } else {
        p = std::malloc(size);
    }
    if (p == nullptr) {
        QX_THROW(13, "Error Allocating Image Data memory");
    }
    return static_cast<unsigned char*>(p);
}

void qxFreePixels(unsigned char* data) noexcept { std::free(data); }

void qxKeepFreedMemoryForReuse() noexcept {
    // Blocks up to 32 MB (an A4 colour page at 300 dpi) come from the heap
    // and freed space is returned only past 256 MB, so one page's buffers
    // serve the next file.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

std::size_t qxImageByteCount(int32_t width, int32_t height, int32_t depth) {
    requireSupportedDepth(depth, "qxImageByteCount");
    if (width < 0) {
        QX_THROW(13, "Error Allocating Image Data memory");
    }
    QxImageHead h;
    h.width = width;
    h.height = height;
    h.depth = depth;
    h.rowBytes = h.qxGetRowBytesFor();
    return bufferBytes(h);
}

// ---------------------------------------------------------------------------
// Pixel limit

namespace {
std::atomic<uint64_t> maxImagePixels{kQxDefaultMaxImagePixels};
}

void qxSetMaxImagePixels(uint64_t pixels) { maxImagePixels.store(pixels, std::memory_order_relaxed); }

uint64_t qxGetMaxImagePixels() { return maxImagePixels.load(std::memory_order_relaxed); }

void qxCheckPixelLimit(int64_t width, int64_t height, int32_t code, const std::string& context,
                       const char* module, int32_t line) {
    const uint64_t limit = qxGetMaxImagePixels();
    if (width < 0 || height < 0) {
        throw QxException(code,
                          context + ": declared size " + std::to_string(width) + " x " +
                              std::to_string(height) + " is not a valid image size",
                          module, line);
    }
    // Sides come from 32-bit or smaller fields, so the product cannot wrap;
    // saturate anyway for callers that pass wider values.
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    const uint64_t pixels = (h != 0 && w > UINT64_MAX / h) ? UINT64_MAX : w * h;
    if (pixels > limit) {
        throw QxException(code,
                          context + ": declared size " + std::to_string(width) + " x " +
                              std::to_string(height) + " (" + std::to_string(pixels) +
                              " pixels) exceeds the pixel limit of " + std::to_string(limit) +
                              " pixels",
                          module, line);
    }
}

bool qxApplyPixelLimitFromEnvironment(std::string& error) {
    const char* text = std::getenv("QX_MAX_PIXELS");
    if (text == nullptr) return true;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    const bool digitsOnly = *text >= '0' && *text <= '9';
    if (!digitsOnly || end == text || *end != '\0' || errno == ERANGE || value == 0) {
        error = std::string("QX_MAX_PIXELS must be a positive pixel count, not '") + text + "'";
        return false;
    }
    qxSetMaxImagePixels(static_cast<uint64_t>(value));
    return true;
}

// ---------------------------------------------------------------------------
// QxTagList

std::string QxTagList::qxGetTag(const std::string& key) const {
    const auto it = tags.find(key);
    return it == tags.end() ? std::string() : it->second;
}

bool QxTagList::qxSetTag(const std::string& key, const std::string& value, bool overwrite) {
    if (!overwrite && tags.count(key) != 0) return false;
    tags[key] = value;
    return true;
}

bool QxTagList::qxAddTag(const std::string& key, const std::string& value) {
    return tags.emplace(key, value).second;
}

void QxTagList::qxRemoveTag(const std::string& key) { tags.erase(key); }

bool QxTagList::qxIsTagAbsent(const std::string& key) const { return tags.count(key) == 0; }

// ---------------------------------------------------------------------------
// QxImageHead

QxImageHead::QxImageHead(const QxImageHead& other) { copyFields(other); }

QxImageHead& QxImageHead::operator=(const QxImageHead& other) {
    if (this != &other) copyFields(other);
    return *this;
}

QxImageHead::~QxImageHead() { tags.qxClear(); }

void QxImageHead::copyFields(const QxImageHead& o) {
    width = o.width;
    height = o.height;
    depth = o.depth;
    channels = o.channels;
    format = o.format;
    rowBytes = o.rowBytes;
    marker = o.marker;
    spare = o.spare;
    xResolution = o.xResolution;
    yResolution = o.yResolution;
    resolutionInInches = o.resolutionInInches;
    resolutionKnown = o.resolutionKnown;
}

int32_t QxImageHead::qxGetRowBytesFor() const {
    int64_t bytes = 0;
    switch (depth) {
        case 8: bytes = width; break;
        case 24: bytes = int64_t(width) * 3; break;
        case 1: bytes = (int64_t(width) + 7) / 8; break;
        default: return 0;
    }
    // A width no row of which a 32-bit index can address gives an invalid
    // (negative) row size, which every allocation refuses.
    return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

// ---------------------------------------------------------------------------
// QxImage: construction and ownership

QxImage::QxImage(const QxImage& other) { *this = other; }

QxImage::QxImage(QxImage&& other) noexcept {
    // Never self: the assignment's only failure cannot happen here.
    *this = std::move(other);
}

QxImage::QxImage(int32_t width, int32_t height, int32_t depth) { qxInitImage(width, height, depth, true); }

QxImage::QxImage(unsigned char* buffer, const QxImageHead& h) {
    if (buffer == nullptr) {
        QX_THROW(5, "QxImage::QxImage() Image Data is NULL!");
    }
    head = h;
    deriveLayout(head);
    data = buffer;
    origin = Origin::kArray;
}

QxImage::QxImage(QxPixelBuffer buffer, const QxImageHead& h) {
    if (buffer == nullptr) {
        QX_THROW(5, "QxImage::QxImage() Image Data is NULL!");
    }
    head = h;
    deriveLayout(head);
    data = buffer.release();
    origin = Origin::kLibrary;
}

QxImage::~QxImage() { releaseData(); }

// Each buffer goes back to the allocator it came from: callers hand over
// new[] arrays, the library's own buffers come from qxAllocPixels.
void QxImage::releaseData() noexcept {
    if (origin == Origin::kLibrary) {
        qxFreePixels(data);
    } else {
        delete[] data;
    }
    data = nullptr;
    origin = Origin::kArray;
}

void QxImage::setLibraryData(unsigned char* buffer) noexcept {
    releaseData();
    data = buffer;
    origin = Origin::kLibrary;
}

// Takes over geometry, resolutions, format and marker of `source` (channels
// and rowBytes derived, `spare` never) with `buffer` as the pixels. The tags
// are the caller's to set.
void QxImage::adopt(const QxImageHead& source, unsigned char* buffer, Origin bufferOrigin) noexcept {
    if (data != nullptr) {
        releaseData();
        head.tags.qxClear();
    }
    qxSetHead(source.width, source.height, source.depth, source.xResolution, source.yResolution,
              source.resolutionInInches);
    head.format = source.format;
    head.marker = source.marker;
    head.resolutionKnown = source.resolutionKnown;
    data = buffer;
    origin = bufferOrigin;
}

QxImage& QxImage::operator=(const QxImage& other) {
    if (this == &other) {
        QX_THROW(13, "Self Assignment Attempted!");
    }
    if (other.data != nullptr) {
        // Copy first so a failed allocation leaves this image unchanged.
        QxPixelBuffer copy = other.copyPixels();
        adopt(other.head, copy.release(), Origin::kLibrary);
        head.tags = other.head.tags;
    } else {
        releaseData();
    }
    warning = other.warning;
    return *this;
}

QxImage& QxImage::operator=(QxImage&& other) {
    if (this == &other) {
        QX_THROW(13, "Self Assignment Attempted!");
    }
    if (other.data != nullptr) {
        adopt(other.head, std::exchange(other.data, nullptr), other.origin);
        other.origin = Origin::kArray;
        head.tags = std::move(other.head.tags);
        other.head = QxImageHead();
        other.head.tags.qxClear();
    } else {
        releaseData();
    }
    warning = std::exchange(other.warning, false);
    return *this;
}

QxImage QxImage::qxCreateForOverwrite(int32_t width, int32_t height, int32_t depth) {
    QxImage image;
    image.qxInitImage(width, height, depth, false);
    image.setLibraryData(qxAllocPixels(qxImageByteCount(width, height, depth)));
    return image;
}

// ---------------------------------------------------------------------------
// Buffer and header management

void QxImage::qxSetData(unsigned char* buffer) {
    releaseData();
    data = buffer;
}

void QxImage::qxSetData(QxPixelBuffer buffer) { setLibraryData(buffer.release()); }

unsigned char* QxImage::qxCopyData() const {
    if (data == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    const std::size_t bytes = bufferBytes(head);
    unsigned char* copy = new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes];
    if (copy == nullptr) {
        QX_THROW(13, "Error Allocating Image Data memory");
    }
    if (bytes != 0) std::memcpy(copy, data, bytes);
    return copy;
}

QxPixelBuffer QxImage::copyPixels() const {
    if (data == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    const std::size_t bytes = bufferBytes(head);
    QxPixelBuffer copy(qxAllocPixels(bytes));
    if (bytes != 0) std::memcpy(copy.get(), data, bytes);
    return copy;
}

void QxImage::qxSetHead(int32_t width, int32_t height, int32_t depth, float xResolution,
                        float yResolution, bool resolutionInInches) {
    head.width = width;
    head.height = height;
    head.depth = depth;
    head.xResolution = xResolution;
    head.yResolution = yResolution;
    head.resolutionInInches = resolutionInInches;
    deriveLayout(head);
}

void QxImage::qxInitImage(int32_t width, int32_t height, int32_t depth, bool allocate) {
    head.width = width;
    head.height = height;
    head.depth = depth;
    deriveLayout(head);
    releaseData();
    if (allocate) qxAllocateData();
}

void QxImage::qxAllocateData() {
    requireSupportedDepth(head.depth, "qxAllocateData");
    releaseData();
    if (head.rowBytes <= 0 && head.width > 0 && head.height > 0) {
        head.rowBytes = head.qxGetRowBytesFor();
    }
    const std::size_t bytes = bufferBytes(head);
    setLibraryData(qxAllocPixels(bytes));
    std::memset(data, 0xFF, bytes);
}

// ---------------------------------------------------------------------------
// Pixel access

void QxImage::qxSetPixel(int32_t x, int32_t y, unsigned char value) {
    if (head.format > 2) {
        QX_THROW(7, "Binary or Gray Scale FORMAT is needed in qxSetPixel");
    }
    if (x < 0 || y < 0 || x >= head.width || y >= head.height) {
        if (x == head.width || y == head.height) return;
        QX_THROW(7, "Out Of Bound!!");
    }
    if (data == nullptr) {
        QX_THROW(5, "Image data is null!!");
    }
    requireSupportedDepth(head.depth, "qxSetPixel");
    if (head.depth == 8) {
        data[y * head.rowBytes + x] = value;
        return;
    }
    unsigned char& byte = data[y * head.rowBytes + ((x * head.depth) >> 3)];
    const unsigned char mask = static_cast<unsigned char>(0x80u >> (x & 7));
    byte = static_cast<unsigned char>(byte & ~mask);
    if (value != 0) byte = static_cast<unsigned char>(byte | mask);
}

// The colour pixel at (x, y) after the accessors' checks, in their order:
// channels, bounds (no one-past-the-edge exception), data.
unsigned char* QxImage::colourPixel(int32_t x, int32_t y, const char* formatText) const {
    if (head.channels != 3) {
        QX_THROW(7, formatText);
    }
    if (x < 0 || y < 0 || x >= head.width || y >= head.height) {
        QX_THROW(7, "Out Of Bound!!");
    }
    if (data == nullptr) {
        QX_THROW(5, "Image data is null!!");
    }
    if (head.depth != 24) {
        QX_THROW(11, std::string("<QxImage::qxGetPixel()> Unsupported depth ") + std::to_string(head.depth) +
                         " for a colour pixel (24 expected)");
    }
    return data + y * head.rowBytes + 3 * x;
}

void QxImage::qxSetPixel(int32_t x, int32_t y, unsigned char red, unsigned char green,
                         unsigned char blue) {
    unsigned char* p = colourPixel(x, y, "Color FORMAT is needed in qxSetPixel");
    p[0] = red;
    p[1] = green;
    p[2] = blue;
}

void QxImage::qxGetPixel(int32_t x, int32_t y, unsigned char* red, unsigned char* green,
                         unsigned char* blue) const {
    const unsigned char* p = colourPixel(x, y, "Color FORMAT is needed in qxGetPixel");
    *red = p[0];
    *green = p[1];
    *blue = p[2];
}

int32_t QxImage::qxGetPixelScale(int32_t x, int32_t y) const {
    if (head.format >= 3) {
        QX_THROW(7, "Binary or Gray Scale FORMAT is needed in qxGetPixelScale");
    }
    if (data == nullptr) {
        QX_THROW(5, "Image data is null!!");
    }
    if (x < 0 || y < 0 || x >= head.width || y >= head.height) {
        QX_THROW(7, "Out Of Bound!!");
    }
    requireSupportedDepth(head.depth, "qxGetPixelScale");
    if (head.depth == 8) return data[y * head.rowBytes + x];
    return (data[y * head.rowBytes + x / 8] & (0x80u >> (x & 7))) ? 255 : 0;
}
