#ifndef QX_IMAGEIO_QXIOSTREAM_H
#define QX_IMAGEIO_QXIOSTREAM_H

#include <cstdint>
#include <string>

/// Byte stream over a file or an in-memory file, so one decoder serves both.
///
/// A byte order argument is 0 for little-endian (least significant byte
/// first) or 1 for big-endian; values are reordered when it differs from
/// the running machine's order.
class QxIOStream {
public:
    QxIOStream();
    virtual ~QxIOStream();

    QxIOStream(const QxIOStream&) = delete;
    QxIOStream& operator=(const QxIOStream&) = delete;

    /// Reads `count` bytes into `dest`. Files: 1 when all were read, else 0.
    /// Memory: count, 0 when fewer remain, -1 on a stream not open for reading.
    virtual int32_t qxRead(void* dest, int32_t count) = 0;
    /// Reads one line into `dest` (capacity bytes, zero-terminated); see
    /// each stream for the exact rule and result.
    virtual int32_t qxReadLine(char* dest, int32_t capacity) = 0;
    /// Bytes up to and including the first line feed; the end of the data
    /// ends the line, so a read at the end returns an empty string.
    virtual std::string qxReadLine() = 0;
    /// 4 or 2 bytes in the given byte order, read through qxRead. When the
    /// bytes are not there the value is 0; callers check sizes before they read.
    /// Both stream kinds share this implementation.
    virtual int32_t qxReadInt(int32_t byteOrder);
    virtual int16_t qxReadShort(int32_t byteOrder);
    /// Writes the value's 4 or 2 bytes in the given order through qxWrite
    /// and returns its result.
    virtual int32_t qxWriteInt(int32_t intValue, int32_t byteOrder);
    virtual int32_t qxWriteShort(int16_t shortValue, int32_t byteOrder);
    /// Writes `count` bytes. Files: 1 when all were written, else 0.
    /// Memory: count, or -1 on a stream not open for writing.
    virtual int32_t qxWrite(const void* source, int32_t count) = 0;
    virtual bool qxClose() = 0;
    virtual bool qxFlush() = 0;

protected:
    /// 0 little-endian, 1 big-endian.
    int32_t hostByteOrder;

private:
    template <typename T>
    T readOrdered(int32_t byteOrder);
    template <typename T>
    int32_t writeOrdered(T value, int32_t byteOrder);
    void reorder(unsigned char* bytes, int32_t count, int32_t byteOrder) const;
};

#endif
