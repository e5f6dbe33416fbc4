#include "image/qxlogger.h"

#include <cstdarg>
#include <iostream>
#include <memory>

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxlogger";
}

QxLogger* QxLogger::qxGetInstance() {
    // Built on first use and destroyed at exit, which closes any log file.
    static std::unique_ptr<QxLogger> instance(new QxLogger());
    return instance.get();
}

QxLogger::~QxLogger() { closeFile(); }

void QxLogger::closeFile() {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

void QxLogger::qxSetLogType(int32_t newType, const char* path) {
    if (newType == 3 && path == nullptr) {
        QX_THROW(2, "<QxLogger::qxSetLogType()> Must provide log file name.");
    }
    std::lock_guard<std::mutex> lock(outputMutex);
    if (type == 3 && newType != 3) {
        closeFile();
    }
    if (newType == 1) {
        console = &std::cerr;
    } else if (newType == 2) {
        console = &std::cout;
    } else if (newType == 3) {
        closeFile();
        file = std::fopen(path, "a");
    }
    type = newType;
}

bool QxLogger::reportInvalidType() const {
    if (type >= 1 && type <= 3) {
        return false;
    }
    std::cout << "Logger error! Invalid log output type. " << type << std::endl;
    return true;
}

template <typename T>
void QxLogger::print(const T& value, int32_t level, const char* fileFormat) {
    if (!qxIsEnabled(level)) {
        return;
    }
    std::lock_guard<std::mutex> lock(outputMutex);
    if (reportInvalidType()) {
        return;
    }
    if (type == 3) {
        if (file != nullptr) {
            std::fprintf(file, fileFormat, value);
        }
        return;
    }
    std::ostream& out = console != nullptr ? *console : std::cout;
    out << value << std::endl;
}

void QxLogger::qxPrintf(int32_t level, const char* format, ...) {
    if (!qxIsEnabled(level)) {
        return;
    }
    std::lock_guard<std::mutex> lock(outputMutex);
    if (reportInvalidType()) {
        return;
    }
    std::FILE* target = type == 3 ? file : (type == 1 ? stderr : stdout);
    if (target == nullptr) {
        return;
    }
    if (type != 3) {
        // Keep the C stream and the C++ console stream in order.
        (type == 1 ? std::cerr : std::cout).flush();
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(target, format, args);
    va_end(args);
}

void QxLogger::qxPrint(const std::string& value, int32_t level) { print(value.c_str(), level, "%s\n"); }
void QxLogger::qxPrint(const char* value, int32_t level) { print(value != nullptr ? value : "", level, "%s\n"); }
void QxLogger::qxPrint(char value, int32_t level) { print(value, level, "%c\n"); }
void QxLogger::qxPrint(int32_t value, int32_t level) { print(value, level, "%d\n"); }
// A float or short is written as the double or int it widens to: the same
// text on a stream (which widens them itself) and the right type for the
// file's varargs, without looking at the output type outside the lock.
void QxLogger::qxPrint(float value, int32_t level) { print(static_cast<double>(value), level, "%f\n"); }
void QxLogger::qxPrint(long value, int32_t level) { print(value, level, "%ld\n"); }
void QxLogger::qxPrint(short value, int32_t level) { print(static_cast<int>(value), level, "%d\n"); }
void QxLogger::qxPrint(double value, int32_t level) { print(value, level, "%e\n"); }
