#ifndef QX_IMAGEIO_QXATOMICFILE_H
#define QX_IMAGEIO_QXATOMICFILE_H

#include <string>

/// Writes a file so that a failure never destroys the file it replaces: the
/// content goes to a temporary file in the target's folder, which is renamed
/// over the target only by qxCommit. A QxAtomicFile destroyed without a
/// commit removes its temporary file and leaves the target as it was.
///
/// Notes:
///  (1) What can be checked is checked before anything is created: a target
///      that is a folder, or an existing file that cannot be written, throws
///      code 2 naming the path and the system's reason.
///  (2) The temporary file is hidden (".<name>.<pid>.<n>.qxtmp.<ext>"), keeps
///      the target's extension, and gets the permissions of the file it
///      replaces (a new file gets the usual 0666 less the umask). <name> is
///      shortened as needed so the temporary name is never longer than the
///      folder's file-name limit: every name that can be saved can be
///      saved through a temporary file.
///  (3) A symbolic link is followed, a dangling one too: the link stays and
///      the file it points to is replaced (or created). An existing target
///      that is not a regular file (a device, a pipe) is written directly,
///      as there is nothing to rename over.
class QxAtomicFile {
public:
    /// `operation` names the caller in messages ("QxJPGImage::qxSaveImage").
    QxAtomicFile(const char* target, const char* operation);
    ~QxAtomicFile();
    QxAtomicFile(const QxAtomicFile&) = delete;
    QxAtomicFile& operator=(const QxAtomicFile&) = delete;

    /// The path to write the content to.
    const std::string& qxGetPath() const { return tempPath; }
    /// The temporary file, already open for writing (a writer that takes it
    /// saves opening the path again); -1 for a target written directly.
    /// Closed by qxCommit and by the destructor.
    int qxGetDescriptor() const { return descriptor; }
    /// Moves the content into place. Throws code 2 with the system's reason.
    void qxCommit();

private:
    std::string target;
    std::string tempPath;
    std::string operation;
    int descriptor = -1;
    bool direct = false;
    bool done = false;
};

#endif
