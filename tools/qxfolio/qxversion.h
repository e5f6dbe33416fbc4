#ifndef QX_TOOLS_QXFOLIO_QXVERSION_H
#define QX_TOOLS_QXFOLIO_QXVERSION_H

#include <string>

namespace qxcli {

/// "qxfolio X.Y.Z" and one line per library the program was built with
/// (its compile-time version, and the loaded one where the library can say
/// and it differs), for bug reports and for checking an installation.
std::string versionText();

}  // namespace qxcli

#endif
