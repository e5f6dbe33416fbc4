#ifndef QX_PYTHON_QXPY_ERRORS_H
#define QX_PYTHON_QXPY_ERRORS_H

// A library failure on a file that cannot be read at all, carried to Python
// as an exception that is both QxError and the matching OSError (a missing
// file: FileNotFoundError), named after the file with the system's reason.

#include <string>

namespace qxpy {

struct UnreadableFile {
    int code;             // the library's code
    std::string message;  // the library's text
    int error;            // errno
    std::string path;
};

/// Called in a catch block of a library failure while reading `path`:
/// throws UnreadableFile when the file cannot be read at all, otherwise
/// rethrows the failure unchanged.
[[noreturn]] void rethrowForPath(const std::string& path);

}  // namespace qxpy

#endif
