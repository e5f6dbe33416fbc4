// Replacing a file through a temporary file and a rename.
#include "imageio/qxatomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// errno is left at `error`, so callers that report failures through errno
// rather than the exception can still say why.
[[noreturn]] void throwSystemError(const std::string& operation, const std::string& what,
                                   const std::string& path, int error) {
    QxException failure(2, ("<" + operation + "()> " + what + " " + path + ": " + std::strerror(error)).c_str(),
                        kQxModule, __LINE__);
    errno = error;
    throw failure;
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

// The file a path names once every symbolic link on it is followed, also
// when the last link points at nothing yet (the file is then created there),
// with what the system says of that file (`exists` false when nothing is
// there). Throws ELOOP for a cycle, as the system would.
std::string followLinks(const std::string& path, const std::string& operation, struct stat& info, bool& exists) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        exists = ::lstat(current.c_str(), &info) == 0;
        if (!exists || !S_ISLNK(info.st_mode)) return current;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
        const ssize_t length = ::readlink(current.c_str(), &link[0], link.size());
        if (length < 0) throwSystemError(operation, "Cannot follow the link", current, errno);
        link.resize(static_cast<std::size_t>(length));
        current = link[0] == '/' ? link : folderOf(current) + link;
    }
    throwSystemError(operation, "Cannot follow the link", path, ELOOP);
}

// The longest file name the target's folder takes (NAME_MAX where the
// system does not say). Only asked when a name was refused as too long:
// nearly every folder takes NAME_MAX, and the question costs a call into
// the file system on every save.
std::size_t nameLimit(const std::string& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

// The hidden temporary name for `name`: ".<name>.<pid>.<n>.qxtmp<ext>",
// with <name> shortened (and, for an absurdly long extension, <ext>
// dropped) so the whole stays within `limit` bytes: any name the target
// may have, its temporary name can have too.
std::string temporaryName(const std::string& name, const std::string& tag, std::size_t limit) {
    std::string ext = extensionOf(name);
    const std::string fixed = "." + tag + ".qxtmp";  // after the name part
    if (1 + fixed.size() + ext.size() + 1 > limit) ext.clear();
    const std::size_t room = limit - 1 - fixed.size() - ext.size();
    return "." + name.substr(0, std::min(name.size(), room)) + fixed + ext;
}
}  // namespace

QxAtomicFile::QxAtomicFile(const char* path, const char* op) : operation(op) {
    if (path == nullptr || *path == '\0') {
        QX_THROW(2, "<" + operation + "()> No file name given");
    }
    // A link stays a link: the file it points to is the one replaced.
    struct stat info {};
    bool exists = false;
    target = followLinks(path, operation, info, exists);
    if (exists && S_ISDIR(info.st_mode)) throwSystemError(operation, "Cannot write", target, EISDIR);
    if (exists && ::access(target.c_str(), W_OK) != 0) throwSystemError(operation, "Cannot write", target, errno);
    if (exists && !S_ISREG(info.st_mode)) {
        direct = true;
        tempPath = target;
        return;
    }
    const std::string folder = folderOf(target);
    const std::string name = nameOf(target);
    const std::string pid = std::to_string(::getpid());
    std::size_t limit = NAME_MAX;
    bool limitAsked = false;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
        const std::string tag = pid + "." + std::to_string(nameCounter.fetch_add(1));
        tempPath = folder + temporaryName(name, tag, limit);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENAMETOOLONG && !limitAsked) {
            // A folder with a shorter limit than usual: ask it, try again.
            limit = std::min(limit, nameLimit(folder));
            limitAsked = true;
            continue;
        }
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throwSystemError(operation, "Cannot create a file beside", target, errno);
    // The replacement keeps the permissions of the file it replaces.
    if (exists) (void)::fchmod(fd, info.st_mode & 07777);
    descriptor = fd;
}

QxAtomicFile::~QxAtomicFile() {
    if (descriptor >= 0) ::close(descriptor);
    if (!done && !direct) ::unlink(tempPath.c_str());
}

void QxAtomicFile::qxCommit() {
    if (done) return;
    if (descriptor >= 0) {
        const int fd = descriptor;
        descriptor = -1;
        if (::close(fd) != 0 && errno != EINTR) throwSystemError(operation, "Cannot write", target, errno);
    }
    if (!direct && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        throwSystemError(operation, "Cannot replace", target, errno);
    }
    done = true;
}
