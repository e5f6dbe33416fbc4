#ifndef QX_IMAGEIO_QXMEMORYBASEDIO_H
#define QX_IMAGEIO_QXMEMORYBASEDIO_H

#include "imageio/qxiostream.h"

/// A byte stream over one entry of the in-memory file table
/// (imageio/qxmemoryfile.h); results are those of the mem_* functions.
/// Notes:
///  (1) A failed open is not reported: every later call fails as the
///      memory-file functions do on an entry that is not open.
///  (2) An encoder writing into a "w" stream takes the block with
///      qxGetBuffer and its length with qxGetSize before the stream goes;
///      the block is then the caller's, to free with free().
class QxMemoryBasedIO : public QxIOStream {
public:
    /// Opens an entry over `data` with `mode` (see mem_open). In mode "a"
    /// with data, the block is grown with realloc.
    QxMemoryBasedIO(const void* data, int32_t size, const char* mode);
    /// Closes the entry unless it was never opened or is already closed.
    ~QxMemoryBasedIO() override;

    int32_t qxRead(void* dest, int32_t count) override;
    /// The memory line read: no line feed kept, blank lines skipped, and 0
    /// when fewer than `capacity` bytes remain (see mem_gets).
    int32_t qxReadLine(char* dest, int32_t capacity) override;
    std::string qxReadLine() override;
    int32_t qxWrite(const void* source, int32_t count) override;
    /// Closes the entry and returns true; the stream forgets its handle so it
    /// can never act on an entry someone else opens later.
    bool qxClose() override;
    /// Nothing to flush; true.
    bool qxFlush() override { return true; }

    /// The entry's size in bytes (-1 when not open).
    int32_t qxGetSize() const;
    /// The entry's data block (null when not open).
    unsigned char* qxGetBuffer() const;

private:
    int handle = -1;
};

#endif
