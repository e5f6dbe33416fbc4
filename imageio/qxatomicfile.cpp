// Replacing a file through a temporary file and a rename.
#include "imageio/qxatomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxatomicfile";

// Temporary names are unique per process by this counter; O_EXCL settles
// any clash with another process or a leftover file.
std::atomic<unsigned> nameCounter{0};
constexpr int kNameAttempts = 100;

[[noreturn]] void throwSystemError(const std::string& operation, const std::string& what,
                                   const std::string& path, int error) {
    QX_THROW(2, "<" + operation + "()> " + what + " " + path + ": " + std::strerror(error));
}

std::string folderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension with its dot, kept so handlers that look at it see the same.
std::string extensionOf(const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

std::string resolveLink(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}
}  // namespace

QxAtomicFile::QxAtomicFile(const char* path, const char* op) : operation(op) {
    if (path == nullptr || *path == '\0') {
        QX_THROW(2, "<" + operation + "()> No file name given");
    }
    target = path;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) target = resolveLink(target);
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throwSystemError(operation, "Cannot write", target, EISDIR);
    if (exists && ::access(target.c_str(), W_OK) != 0) throwSystemError(operation, "Cannot write", target, errno);
    if (exists && !S_ISREG(info.st_mode)) {
        direct = true;
        tempPath = target;
        return;
    }
    const std::string name = nameOf(target);
    const std::string prefix = folderOf(target) + "." + name + "." + std::to_string(::getpid()) + ".";
    const std::string suffix = ".qxtmp" + extensionOf(name);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        tempPath = prefix + std::to_string(nameCounter.fetch_add(1)) + suffix;
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throwSystemError(operation, "Cannot create a file beside", target, errno);
    // The replacement keeps the permissions of the file it replaces.
    if (exists) (void)::fchmod(fd, info.st_mode & 07777);
    ::close(fd);
}

QxAtomicFile::~QxAtomicFile() {
    if (!done && !direct) ::unlink(tempPath.c_str());
}

void QxAtomicFile::qxCommit() {
    if (done) return;
    if (!direct && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        throwSystemError(operation, "Cannot replace", target, errno);
    }
    done = true;
}
