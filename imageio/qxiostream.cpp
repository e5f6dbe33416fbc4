// The byte stream base: host byte order and the ordered integer reads and writes.
#include "imageio/qxiostream.h"

#include <algorithm>
#include <cstring>

namespace {
const char* const kQxModule = "qxiostream";
}

QxIOStream::QxIOStream() {
    const uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    hostByteOrder = first == 1 ? 0 : 1;
}

QxIOStream::~QxIOStream() = default;

void QxIOStream::reorder(unsigned char* bytes, int32_t count, int32_t byteOrder) const {
    if (byteOrder != hostByteOrder) std::reverse(bytes, bytes + count);
}

int32_t QxIOStream::readOrderedInt(int32_t byteOrder) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    if (qxRead(bytes, 4) <= 0) return 0;
    reorder(bytes, 4, byteOrder);
    int32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

int16_t QxIOStream::readOrderedShort(int32_t byteOrder) {
    unsigned char bytes[2] = {0, 0};
    if (qxRead(bytes, 2) <= 0) return 0;
    reorder(bytes, 2, byteOrder);
    int16_t value = 0;
    std::memcpy(&value, bytes, 2);
    return value;
}

int32_t QxIOStream::writeOrderedInt(int32_t value, int32_t byteOrder) {
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    reorder(bytes, 4, byteOrder);
    return qxWrite(bytes, 4);
}

int32_t QxIOStream::writeOrderedShort(int16_t value, int32_t byteOrder) {
    unsigned char bytes[2];
    std::memcpy(bytes, &value, 2);
    reorder(bytes, 2, byteOrder);
    return qxWrite(bytes, 2);
}
