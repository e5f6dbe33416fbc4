#ifndef QX_IMAGEIO_QXCODECIO_H
#define QX_IMAGEIO_QXCODECIO_H

// Owners of the files and memory-file entries that the codec handlers open,
// so every exit from a decoder or encoder releases them.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct QxFileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using QxFilePtr = std::unique_ptr<std::FILE, QxFileCloser>;

/// One entry of the memory-file table (qxmemoryfile.h), closed on
/// destruction. A writing entry's block is freed with it unless taken.
class QxMemoryFileEntry {
public:
    /// Reads the caller's bytes in place; mode 'r' never writes through them.
    QxMemoryFileEntry(const unsigned char* data, int32_t count);
    /// A new, empty entry in mode 'w'.
    QxMemoryFileEntry();
    ~QxMemoryFileEntry();
    QxMemoryFileEntry(const QxMemoryFileEntry&) = delete;
    QxMemoryFileEntry& operator=(const QxMemoryFileEntry&) = delete;

    /// The handle, -1 when the open failed.
    int handle() const { return entry; }
    /// Address of the handle, for C libraries that take a void* I/O pointer;
    /// stable for the entry's lifetime.
    int* handleAddress() { return &entry; }
    /// Closes a writing entry and hands its block (malloc'ed; release with
    /// std::free) and byte count to the caller. Null when there is none.
    unsigned char* take(int32_t& size);

private:
    int entry;
    bool writing;
};

class QxImage;

/// Sets the header fields every decoder fills the same way: format from
/// depth (QX_BINARY, QX_BYTE, QX_COLOR), marker 1 and the resolutions.
void qxSetDecodedHead(QxImage& image, float xResolution, float yResolution, bool resolutionInInches);

/// Clears the bits past `width` in the last byte of every row of a 1-bit
/// image, the library's convention for decoded rows.
void qxClearBinaryPadding(unsigned char* data, int32_t width, int32_t height, int32_t rowBytes);

/// The whole content of the file at `path`, for codecs that decode from
/// memory. A file that cannot be opened or read throws code 1, one larger
/// than the memory path takes (INT32_MAX bytes) code 13; `context` names
/// the caller in the messages.
std::vector<unsigned char> qxReadWholeFile(const char* path, const char* context);

/// Composites `pixels` RGBA (or grey+alpha when `channels` is 2) samples onto
/// white into `out` (RGB or grey): (c*a + 255*(255-a) + 127) / 255 per
/// channel, so a=255 keeps the colour and a=0 gives white.
void qxFlattenOntoWhite(const unsigned char* pixels, int channels, std::size_t count, unsigned char* out);

#endif
