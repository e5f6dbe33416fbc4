// User-facing reasons for failures on named files.
#include "imageio/qxusermessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

// Opens the file for real instead of asking access(), so the errno is exactly what a read-only
// open reports; O_CLOEXEC keeps the short-lived descriptor out of any program exec'd meanwhile.
int qxFileReadError(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    // A folder opens read-only on POSIX, so fstat is what tells it apart; a failing fstat counts
    // as readable.
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    return folder ? EISDIR : 0;
}

std::string qxUserText(const std::string& message) {
    std::string text = message;
    // "module:line: " as QxException composes it: a name without blanks,
    // a colon, digits, a colon and a blank.
    const std::string::size_type colon = text.find(':');
    // The prefix is only taken when the first colon comes before the first blank and digits then
    // ": " follow it; e.g. "qxjpeg:120: bad" has colon 6, digits stop at 10, ": " matches, so 12
    // characters go and "bad" is left, while "C: drive" keeps its text.
    if (colon != std::string::npos && text.find(' ') > colon) {
        std::string::size_type digits = colon + 1;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        if (digits > colon + 1 && text.compare(digits, 2, ": ") == 0) text.erase(0, digits + 2);
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string::size_type first = text.find_first_not_of(' ');
    const std::string::size_type last = text.find_last_not_of(' ');
    // An empty text, or one of blanks only, gives an empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string qxUserReason(const std::string& path, const std::string& message) {
    const int error = qxFileReadError(path);
    // Any open failure, EISDIR included, wins over the library's message.
    return error != 0 ? std::strerror(error) : qxUserText(message);
}
