#ifndef QX_IMAGE_QXLOGGER_H
#define QX_IMAGE_QXLOGGER_H

#include <cstdint>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

/// Process-wide diagnostic sink with a level threshold.
///
/// Levels: 1 detailed trace, 2 warnings and notes, 3 errors; level 4 is
/// never printed. Log types: 1 standard error, 2 standard output (default),
/// 3 an appended log file.
/// Notes:
///  (1) The default threshold 3 lets only errors through.
///  (2) Any other type value makes every print report
///      "Logger error! Invalid log output type. <type>" on standard output.
///  (3) When the log file cannot be opened, file output is dropped.
///  (4) Safe to use from several threads: each print is written whole,
///      never interleaved with another thread's, and switching the output
///      waits for a print in progress.
class QxLogger {
public:
    static QxLogger* qxGetInstance();

    virtual ~QxLogger();

    /// Switches the output. Type 3 needs `path` (opened for appending);
    /// without it throws code 2 and changes nothing.
    void qxSetLogType(int32_t type, const char* path = nullptr);
    void qxSetLogLevel(int32_t level) { threshold.store(level); }
    bool qxIsEnabled(int32_t level) const { return level != 4 && level >= threshold.load(); }

    void qxPrintf(int32_t level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void qxPrint(const std::string& value, int32_t level);
    void qxPrint(const char* value, int32_t level);
    void qxPrint(char value, int32_t level);
    void qxPrint(int32_t value, int32_t level);
    void qxPrint(float value, int32_t level);
    void qxPrint(long value, int32_t level);
    void qxPrint(short value, int32_t level);
    void qxPrint(double value, int32_t level);

    QxLogger(const QxLogger&) = delete;
    QxLogger& operator=(const QxLogger&) = delete;

private:
    QxLogger() = default;

    // Writes `value` to the console stream or formats it into the log file.
    template <typename T>
    void print(const T& value, int32_t level, const char* fileFormat);
    bool reportInvalidType() const;
    void closeFile();

    std::atomic<int32_t> threshold{3};
    std::mutex outputMutex;  // guards console, file, type and the writes
    std::ostream* console = nullptr;  // null means standard output
    std::FILE* file = nullptr;
    int32_t type = 2;
};

#endif
