// Image files of the qxfolio verbs. Standard input is read whole and
// decoded from memory, so the format comes from the content as it does for
// files. Standard output goes through a temporary file: the handlers write
// files, and a second encoder path for memory would be one more thing to
// keep in step with them.
#include "tools/qxfolio/qximagefile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "image/qxexception.h"
#include "imageio/qxbaseimage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxjpgimage.h"
#include "imageio/qxusermessage.h"
#include "tools/qxfolio/commands.h"

namespace qxcli {
namespace {

// Lower-cases only the ASCII letters A to Z and leaves every other byte as it is, so "JPG" becomes
// "jpg".
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Looks only at the file name, not the folders, taking the text after its last dot. For example,
// "a.tar.gz" gives "gz", while "out.d/x" and a name with no dot give "".
std::string extensionOf(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// Removes the temporary file however the save ends.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    // The folder is TMPDIR when it is set and non-empty, otherwise /tmp. mkstemps keeps the last
    // extension.size() + 1 characters, the dot and the extension, so the file keeps a suffix such
    // as ".png". On failure it throws before any object exists, so nothing needs removing.
    explicit TemporaryFile(const std::string& extension) {
        const char* dir = std::getenv("TMPDIR");
        const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
        std::string pattern = folder + "/qxfolio-XXXXXX." + extension;
        fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size() + 1));
        if (fd < 0) throw RunError("cannot create a temporary file in " + pattern + ": " + std::strerror(errno));
        path = pattern;
    }
    // Runs when the save or the copy throws as well as on success. The handler writes by path, so
    // the descriptor is held only to be closed here.
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    // Copying is deleted so that only one object ever removes the file.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
};

// Reopens the finished file by path and copies it to stdout in 64 KiB blocks, stopping at the
// first short write. A read error, a short write and a failed flush all become the same RunError.
void copyToStandardOutput(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) throw RunError("standard output: cannot reopen " + path + ": " + std::strerror(errno));
    char block[1 << 16];
    std::size_t n = 0;
    bool ok = true;
    while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0) ok = std::fwrite(block, 1, n, stdout) == n;
    ok = ok && std::ferror(in) == 0;
    std::fclose(in);
    if (!ok || std::fflush(stdout) != 0) throw RunError("standard output: write failed");
}

// Only the JPEG handler is given a quality. A quality of 0 means no --quality was given and uses
// the handler's plain save.
void saveWith(const QxBaseImage* handler, const QxImage& image, const std::string& path, int32_t quality) {
    const QxJPGImage* jpeg = QxJPGImage::qxGetInstance();
    if (handler == jpeg && quality > 0) {
        jpeg->qxSaveImage(path.c_str(), image, quality);
    } else {
        handler->qxSaveImage(path.c_str(), image);
    }
}

}  // namespace

// A leading dot is dropped so ".jpg" and "jpg" match alike, and an empty extension gives null. The
// first registered handler that accepts the lower-cased extension wins.
const QxBaseImage* handlerForExtension(std::string extension) {
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (extension.empty()) return nullptr;
    for (const QxBaseImage* handler : QxImageFactory::qxGetInstance()->qxGetImageObjects()) {
        if (handler->qxSupportExtension(lower(extension))) return handler;
    }
    return nullptr;
}

std::vector<Option> saveOptionList() {
    return {{"--format", "", "EXT", "write this format (png, jpg, tif, ...) whatever OUT's name; needed for OUT -"},
            {"--quality", "-q", "Q", "JPEG quality 1..100 (default 95)"}};
}

// A quality of 0 means --quality was not given, and a given value must lie in 1..100. Only with
// --format is the handler known here; otherwise the --quality check waits for checkSaveTarget,
// once the output path is known.
SaveOptions saveOptions(const Args& args) {
    SaveOptions options;
    options.format = args.text("--format");
    options.quality = static_cast<int32_t>(args.integer("--quality", 0, 1, 100));
    if (args.has("--format")) {
        const QxBaseImage* handler = handlerForExtension(options.format);
        if (handler == nullptr) throw UsageError("--format " + options.format + " is not a format qxfolio writes");
        if (options.quality > 0 && handler != QxJPGImage::qxGetInstance()) {
            throw UsageError("--quality applies to JPEG output only");
        }
    }
    return options;
}

// The flag is static, so a second call throws even though the bytes are still kept. The limit is
// INT32_MAX because loadImage passes the size as int32_t, and each block is checked before it is
// appended. The error check runs after the loop because both end-of-file and a failed read stop
// fread.
const std::vector<unsigned char>& standardInput() {
    static bool taken = false;
    static std::vector<unsigned char> bytes;
    if (taken) throw RunError("standard input: can be read only once");
    taken = true;
    constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    unsigned char block[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) {
        if (bytes.size() + n > limit) throw RunError("standard input: more than 2 GiB");
        bytes.insert(bytes.end(), block, block + n);
    }
    if (std::ferror(stdin)) throw RunError(std::string("standard input: read failed: ") + std::strerror(errno));
    return bytes;
}

// A page above 0 loads that page, while 0 loads the image as one item. Errors on a named file go
// through qxUserReason with the path, and errors on standard input through qxUserText. A damaged
// image still comes back after a warning.
QxImage loadImage(const std::string& path, int32_t page) {
    if (path != "-") {
        // Failures on a named file read the same for every format: the
        // system's reason when the file cannot be read, else the library's
        // text without the module and line.
        QxImage image;
        try {
            if (page > 0) {
                image = QxImage::qxLoadImageAtPage(path.c_str(), page);
            } else {
                image.qxLoadImage(path.c_str());
            }
        } catch (const QxException& e) {
            throw RunError(path + ": " + qxUserReason(path, e.what()));
        }
        if (image.qxGetWarning()) warnDamaged(path);
        return image;
    }
    const std::vector<unsigned char>& bytes = standardInput();
    if (bytes.empty()) throw RunError("standard input: empty");
    // The size fits in int32_t because standardInput refuses more than INT32_MAX bytes.
    const auto count = static_cast<int32_t>(bytes.size());
    QxImage image;
    try {
        if (page > 0) {
            image = QxImage::qxLoadImageAtPage(bytes.data(), count, page);
        } else {
            image.qxLoadImage(bytes.data(), count);
        }
    } catch (const QxException& e) {
        throw RunError(std::string("standard input: ") + qxUserText(e.what()));
    }
    if (image.qxGetWarning()) warnDamaged("standard input");
    return image;
}

// Uses default SaveOptions: the format comes from the path's extension and the quality is the
// default.
void saveImage(const QxImage& image, const std::string& path) { saveImage(image, path, SaveOptions{}); }

// --format takes precedence over the name, so "--format png out.jpg" writes PNG, while "out.JPG"
// alone picks JPEG. "-" always needs --format. Verbs call this before any work, so these usage
// errors appear before anything is computed.
const QxBaseImage* checkSaveTarget(const std::string& path, const SaveOptions& options) {
    const bool toStdout = path == "-";
    if (toStdout && options.format.empty()) throw UsageError("writing to standard output (-) needs --format EXT");
    const std::string extension = options.format.empty() ? extensionOf(path) : options.format;
    const QxBaseImage* handler = handlerForExtension(extension);
    if (handler == nullptr) {
        throw UsageError((toStdout ? std::string("standard output") : path) + ": no format writes the extension '" +
                         extension + "' (give --format EXT)");
    }
    if (options.quality > 0 && handler != QxJPGImage::qxGetInstance()) {
        throw UsageError("--quality applies to JPEG output only, not to " + path);
    }
    return handler;
}

// A named path is written directly. For "-" the image goes to a temporary file with the format's
// extension, is copied to stdout, and the file is removed when the try block is left. Only a
// QxException is converted here; a RunError from the temporary file or the copy passes through
// unchanged.
void saveImage(const QxImage& image, const std::string& path, const SaveOptions& options) {
    const QxBaseImage* handler = checkSaveTarget(path, options);
    const bool toStdout = path == "-";
    const std::string name = toStdout ? "standard output" : path;
    try {
        if (!toStdout) {
            saveWith(handler, image, path, options.quality);
            return;
        }
        // The format is not empty here, because checkSaveTarget refuses "-" without one. A leading
        // dot is stripped because the pattern already adds one.
        const std::string ext = options.format[0] == '.' ? options.format.substr(1) : options.format;
        TemporaryFile temporary(ext);
        saveWith(handler, image, temporary.path, options.quality);
        copyToStandardOutput(temporary.path);
    } catch (const QxException& e) {
        throw RunError(name + ": " + qxUserText(e.what()));
    }
}

}  // namespace qxcli
