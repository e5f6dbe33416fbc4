// Byte stream over a standard FILE stream.
#include "imageio/qxfilebasedio.h"

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxfilebasedio";
}

QxFileBasedIO::QxFileBasedIO(const char* path, const char* mode) {
    // With a null path or mode the file stays null and the same code-2 throw follows, so a
    // constructed object always has an open stream.
    if (path != nullptr && mode != nullptr) file = std::fopen(path, mode);
    if (file == nullptr) {
        QX_THROW(2, "<QxFileBasedIO::QxFileBasedIO()> Could not open output image file");
    }
}

QxFileBasedIO::~QxFileBasedIO() { qxClose(); }

int32_t QxFileBasedIO::qxRead(void* dest, int32_t count) {
    if (file == nullptr || count < 0) return 0;
    // A zero count succeeds without touching the stream. Otherwise the whole count is one fread
    // element, so a short read reports 0 rather than a partial count.
    if (count == 0) return 1;
    return std::fread(dest, static_cast<std::size_t>(count), 1, file) == 1 ? 1 : 0;
}

int32_t QxFileBasedIO::qxReadLine(char* dest, int32_t capacity) {
    if (file == nullptr || capacity < 1) return 0;
    return std::fgets(dest, capacity, file) != nullptr ? 1 : 0;
}

std::string QxFileBasedIO::qxReadLine() {
    std::string line;
    if (file == nullptr) return line;
    // Reads byte by byte and keeps the line feed. An empty result means the end of the file, and a
    // last line without a line feed comes back as it is.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return line;
}

int32_t QxFileBasedIO::qxWrite(const void* source, int32_t count) {
    if (file == nullptr || count < 0) return 0;
    if (count == 0) return 1;
    return std::fwrite(source, static_cast<std::size_t>(count), 1, file) == 1 ? 1 : 0;
}

bool QxFileBasedIO::qxClose() {
    if (file == nullptr) return false;
    const int result = std::fclose(file);
    // Nulled whatever fclose returns, so the destructor's call does nothing after an explicit
    // close.
    file = nullptr;
    return result == 0;
}

bool QxFileBasedIO::qxFlush() { return file != nullptr && std::fflush(file) == 0; }
