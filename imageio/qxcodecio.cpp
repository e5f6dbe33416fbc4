#include "imageio/qxcodecio.h"

#include <cstdlib>

#include "image/qximage.h"
#include "imageio/qxmemoryfile.h"

QxMemoryFileEntry::QxMemoryFileEntry(const unsigned char* data, int32_t count)
    : entry(data != nullptr ? mem_open(const_cast<unsigned char*>(data), count, "r") : -1), writing(false) {}

QxMemoryFileEntry::QxMemoryFileEntry() : entry(mem_open(nullptr, 0, "w")), writing(true) {}

QxMemoryFileEntry::~QxMemoryFileEntry() {
    if (entry < 0) return;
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
    mem_close(entry);
    entry = -1;
    size = bytes;
    return static_cast<unsigned char*>(block);
}

void qxClearBinaryPadding(unsigned char* data, int32_t width, int32_t height, int32_t rowBytes) {
    const int32_t usedBits = width % 8;
    if (usedBits == 0 || rowBytes <= 0) return;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - usedBits));
    unsigned char* last = data + (width - 1) / 8;
    for (int32_t y = 0; y < height; ++y, last += rowBytes) *last &= mask;
}

void qxSetDecodedHead(QxImage& image, float xResolution, float yResolution, bool resolutionInInches) {
    const int32_t depth = image.qxGetDepth();
    image.qxSetHead(image.qxGetWidth(), image.qxGetHeight(), depth, xResolution, yResolution, resolutionInInches);
    image.qxSetFormat(depth == 1 ? QX_BINARY : depth == 8 ? QX_BYTE : QX_COLOR);
    image.qxSetMarker(1);
}
