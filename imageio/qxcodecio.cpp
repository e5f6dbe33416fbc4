/*
 * Gathers helpers shared by the codec handlers: an owner of memory-file table entries, a reader
 * that loads a whole file into a vector, the header and padding steps decoders apply to their
 * result, and compositing onto white. QxMemoryFileEntry opens an entry either over the caller's
 * bytes for reading or empty for writing. A writing entry's block is released in the destructor
 * unless take has handed it out first; after that the destructor finds nothing to close. The free
 * functions keep no state and work only on the buffers and images passed in.
 */
#include "imageio/qxcodecio.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "image/qxexception.h"

#include "image/qximage.h"
#include "imageio/qxmemoryfile.h"

namespace {
const char* const kQxModule = "qxcodecio";
}  // namespace

// A null data pointer skips mem_open and leaves the handle at -1, which handle() reports and which
// both the destructor and take treat as nothing open.
QxMemoryFileEntry::QxMemoryFileEntry(const unsigned char* data, int32_t count)
    : entry(data != nullptr ? mem_open(const_cast<unsigned char*>(data), count, "r") : -1), writing(false) {}

QxMemoryFileEntry::QxMemoryFileEntry() : entry(mem_open(nullptr, 0, "w")), writing(true) {}

QxMemoryFileEntry::~QxMemoryFileEntry() {
    if (entry < 0) return;
    // A writing entry that still holds its block frees it through mem_map before closing. take
    // sets the handle to -1 first, so a taken block is never freed here.
    if (writing) {
        void* block = nullptr;
        int size = 0;
        if (mem_map(entry, &block, &size) == 0) std::free(block);
    }
    mem_close(entry);
}

unsigned char* QxMemoryFileEntry::take(int32_t& size) {
    size = 0;
    if (entry < 0 || !writing) return nullptr;
    void* block = nullptr;
    int bytes = 0;
    if (mem_map(entry, &block, &bytes) != 0) return nullptr;
    // Closing right after mapping and setting the handle to -1 makes the destructor return at
    // once, so the caller alone owns the block.
    mem_close(entry);
    entry = -1;
    size = bytes;
    return static_cast<unsigned char*>(block);
}

void qxClearBinaryPadding(unsigned char* data, int32_t width, int32_t height, int32_t rowBytes) {
    const int32_t usedBits = width % 8;
    if (usedBits == 0 || rowBytes <= 0) return;
    // Example: width 10 leaves 2 used bits, so the mask is 0xFF << 6 truncated to 0xC0. The byte
    // at offset 9 / 8 = 1 in each row keeps only its top two bits. A width that is a multiple of 8
    // has no padding to clear.
    const auto mask = static_cast<unsigned char>(0xFF << (8 - usedBits));
    unsigned char* last = data + (width - 1) / 8;
    for (int32_t y = 0; y < height; ++y, last += rowBytes) *last &= mask;
}

void qxSetDecodedHead(QxImage& image, float xResolution, float yResolution, bool resolutionInInches) {
    const int32_t depth = image.qxGetDepth();
    image.qxSetHead(image.qxGetWidth(), image.qxGetHeight(), depth, xResolution, yResolution, resolutionInInches);
    // Width, height and depth are kept as they are; only the resolutions and the flag change.
    // Depth 1 maps to QX_BINARY, 8 to QX_BYTE, and every other depth to QX_COLOR.
    image.qxSetFormat(depth == 1 ? QX_BINARY : depth == 8 ? QX_BYTE : QX_COLOR);
    image.qxSetMarker(1);
}

std::vector<unsigned char> qxReadWholeFile(const char* path, const char* context) {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (file == nullptr) QX_THROW(1, std::string("<") + context + "> File could not be opened.");
    // The size comes from seeking to the end: a regular file's length, read
    // once, so a file growing meanwhile is read only up to it.
    if (std::fseek(file.get(), 0, SEEK_END) != 0) QX_THROW(1, std::string("<") + context + "> Cannot read file.");
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        QX_THROW(1, std::string("<") + context + "> Cannot read file.");
    }
    if (size > INT32_MAX) QX_THROW(13, std::string("<") + context + "> File larger than 2 GiB.");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    // An empty file returns an empty vector without calling fread.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        QX_THROW(1, std::string("<") + context + "> Cannot read file.");
    }
    return bytes;
}

void qxFlattenOntoWhite(const unsigned char* pixels, int channels, std::size_t count, unsigned char* out) {
    const int colours = channels - 1;
    for (std::size_t i = 0; i < count; ++i, pixels += channels, out += colours) {
        const unsigned a = pixels[colours];
        // Example: a = 128 and c = 0 give background 255 * 127 + 127 = 32512, and (0 + 32512) /
        // 255 = 127. The added 127 rounds to nearest instead of truncating.
        const unsigned background = 255u * (255u - a) + 127u;
        for (int c = 0; c < colours; ++c) out[c] = static_cast<unsigned char>((pixels[c] * a + background) / 255u);
    }
}
