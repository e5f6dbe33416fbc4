#ifndef QX_IMAGEIO_QXFILEBASEDIO_H
#define QX_IMAGEIO_QXFILEBASEDIO_H

#include <cstdio>

#include "imageio/qxiostream.h"

/// A byte stream over a standard FILE stream, open from construction until
/// qxClose or destruction.
class QxFileBasedIO : public QxIOStream {
public:
    /// Opens `path` with the fopen-style `mode`. A file that cannot be opened
    /// (or a null path) throws code 2, whatever the mode.
    QxFileBasedIO(const char* path, const char* mode);
    /// Closes the file if it is still open.
    ~QxFileBasedIO() override;

    /// 1 when all `count` bytes were read, else 0.
    int32_t qxRead(void* dest, int32_t count) override;
    /// As fgets: at most capacity - 1 bytes, the line feed kept,
    /// zero-terminated. 1, or 0 at the end of the file.
    int32_t qxReadLine(char* dest, int32_t capacity) override;
    std::string qxReadLine() override;
    /// 1 when all `count` bytes were written, else 0.
    int32_t qxWrite(const void* source, int32_t count) override;
    /// True when closing succeeded; false on a stream already closed.
    bool qxClose() override;
    /// True when flushing succeeded.
    bool qxFlush() override;

private:
    std::FILE* file = nullptr;
};

#endif
