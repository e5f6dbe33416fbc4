#include "image/qxexception.h"

#include <cstdio>

QxException::QxException(int32_t code_, const char* text, const char* sourceFile, int32_t line)
    : code(code_) {
    if (sourceFile != nullptr) {
        const std::string file(sourceFile);
        const std::string::size_type slash = file.rfind('\\');
        // A backslash at position 0 is not a directory separator worth
        // stripping (it would leave nothing meaningful); keep the whole name.
        message += (slash != std::string::npos && slash >= 1) ? file.substr(slash + 1) : file;
    }
    if (line != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, ":%d: ", line);
        message += buf;
    }
    if (text != nullptr) {
        message += text;
    }
}

QxException::~QxException() = default;
