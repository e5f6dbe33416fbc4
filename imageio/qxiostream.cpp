// The byte stream base: host byte order and the ordered integer reads and writes.
#include "imageio/qxiostream.h"

#include <algorithm>
#include <cstring>

// Finds the host order by looking at which byte of the 16-bit value 1 sits first in memory: a
// little-endian machine stores 0x01 there, giving 0; any other layout gives 1.
QxIOStream::QxIOStream() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    hostByteOrder = first == 1 ? 0 : 1;
}

QxIOStream::~QxIOStream() = default;

// Reversing the bytes converts between the two orders for any width, so one routine serves both
// the 2-byte and the 4-byte values, and equal orders leave the bytes untouched.
void QxIOStream::reorder(unsigned char* bytes, int32_t count, int32_t byteOrder) const {
    if (byteOrder != hostByteOrder) std::reverse(bytes, bytes + count);
}

template <typename T>
T QxIOStream::readOrdered(int32_t byteOrder) {
    unsigned char bytes[sizeof(T)] = {};
    // Both stream kinds report success with a positive result (1 for files, count for memory), so
    // zero or -1 ends the read here with a value of 0 and no reordering.
    if (qxRead(bytes, sizeof(T)) <= 0) return 0;
    reorder(bytes, sizeof(T), byteOrder);
    T value = 0;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T>
int32_t QxIOStream::writeOrdered(T value, int32_t byteOrder) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    reorder(bytes, sizeof(T), byteOrder);
    return qxWrite(bytes, sizeof(T));
}

int32_t QxIOStream::qxReadInt(int32_t byteOrder) { return readOrdered<int32_t>(byteOrder); }

int16_t QxIOStream::qxReadShort(int32_t byteOrder) { return readOrdered<int16_t>(byteOrder); }

int32_t QxIOStream::qxWriteInt(int32_t intValue, int32_t byteOrder) { return writeOrdered(intValue, byteOrder); }

int32_t QxIOStream::qxWriteShort(int16_t shortValue, int32_t byteOrder) {
    return writeOrdered(shortValue, byteOrder);
}
