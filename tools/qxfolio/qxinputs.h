#ifndef QX_TOOLS_QXFOLIO_QXINPUTS_H
#define QX_TOOLS_QXFOLIO_QXINPUTS_H

// The INPUT... arguments of the batch verbs (lbp, grey --out DIR, ...):
// image files, folders searched recursively, and @LIST text files of paths.

#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

/// One input image and the name its result takes under --out DIR.
struct Input {
    std::string path;
    std::string outName;  // path relative to the folder argument it was found in, or its base name
    int32_t page = 0;     // 0: the file as one item; else this page, from 1 (lbp --pages all)
};

/// The expanded inputs, sorted by path without repeats.
struct Inputs {
    std::vector<Input> files;
    /// Arguments that named nothing usable (a missing file, an unreadable
    /// list or folder); each was reported on standard error and counts as
    /// one failed file.
    int missing = 0;
};

/// Expands `args`: a folder gives every file under it whose extension a
/// handler reads; "@LIST" every line of LIST (blank lines and lines starting
/// with '#' skipped; "@-" reads standard input), where a relative path is
/// taken from LIST's folder, so a list works from any working directory.
/// Messages start with `who` ("qxfolio lbp").
Inputs collectInputs(const std::vector<std::string>& args, const std::string& who);

/// The summary line of a batch, or "" when nothing failed:
/// "3 of 200 files failed" (counting files, whatever each gives).
std::string failureSummary(int failed, std::size_t total);

}  // namespace qxcli

#endif
