// Byte stream over one entry of the in-memory file table.
#include "imageio/qxmemorybasedio.h"

#include "imageio/qxmemoryfile.h"

QxMemoryBasedIO::QxMemoryBasedIO(const void* data, int32_t size, const char* mode)
    // The table takes a writable pointer because mode "a" may grow a caller's
    // block; in mode "r" the bytes are only read.
    : handle(mem_open(const_cast<void*>(data), size, mode)) {}

QxMemoryBasedIO::~QxMemoryBasedIO() { qxClose(); }

int32_t QxMemoryBasedIO::qxRead(void* dest, int32_t count) { return mem_read(handle, dest, count); }

int32_t QxMemoryBasedIO::qxReadLine(char* dest, int32_t capacity) {
    return mem_gets(handle, dest, capacity);
}

std::string QxMemoryBasedIO::qxReadLine() {
    std::string line;
    char c = 0;
    while (mem_read(handle, &c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

int32_t QxMemoryBasedIO::qxWrite(const void* source, int32_t count) {
    return mem_write(handle, source, count);
}

bool QxMemoryBasedIO::qxClose() {
    if (handle >= 0) mem_close(handle);
    handle = -1;
    return true;
}

int32_t QxMemoryBasedIO::qxGetSize() const { return mem_size(handle); }

unsigned char* QxMemoryBasedIO::qxGetBuffer() const {
    void* data = nullptr;
    if (mem_map(handle, &data, nullptr) != 0) return nullptr;
    return static_cast<unsigned char*>(data);
}
