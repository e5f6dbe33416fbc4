#ifndef QX_IMAGE_QXEXCEPTION_H
#define QX_IMAGE_QXEXCEPTION_H

#include <cstdint>
#include <exception>
#include <string>

/// The one exception type of the image library.
///
/// The message is composed once, at construction, as
///   <module>:<line>: <text>
/// where <module> is the last backslash-separated component of `sourceFile`
/// (kept whole when its only backslash is the first character), the
/// ":<line>: " part is present only for a non-zero line, and each part is
/// omitted when its argument is null.
class QxException : public std::exception {
public:
    QxException(int32_t code, const char* text, const char* sourceFile, int32_t line);
    QxException(int32_t code, const std::string& text, const char* sourceFile, int32_t line)
        : QxException(code, text.c_str(), sourceFile, line) {}
    QxException(const QxException& other) = default;
    QxException& operator=(const QxException& other) = default;
    ~QxException() override;

    const char* what() const noexcept override { return message.c_str(); }
    std::string qxGetMessage() const { return message; }
    int32_t qxGetCode() const { return code; }

private:
    std::string message;
    int32_t code;
};

/// Throws a QxException carrying the calling module's name and source line.
/// Every translation unit defines its own `kQxModule` ("qximage", ...).
#define QX_THROW(code, text) throw QxException((code), (text), kQxModule, __LINE__)

#endif
