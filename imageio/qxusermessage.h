#ifndef QX_IMAGEIO_QXUSERMESSAGE_H
#define QX_IMAGEIO_QXUSERMESSAGE_H

// Messages for people, built from the library's failures on a named file.
// The library's exceptions keep their own texts (with the module and line
// that threw, and each handler's wording); programs that talk to users say
// the same thing the same way for every format instead.

#include <string>

/// The errno that opening `path` for reading gives (EISDIR for a folder),
/// or 0 when it opens.
int qxFileReadError(const std::string& path);

/// `message` as a user reads it: without the "module:line: " prefix that
/// QxException puts first, on one line (line breaks become blanks, blanks
/// at either end go).
std::string qxUserText(const std::string& message);

/// The reason to show for a failure on `path` whose library message is
/// `message`: the system's reason (strerror) when the file cannot be read
/// at all, else qxUserText(message).
std::string qxUserReason(const std::string& path, const std::string& message);

#endif
