#ifndef QX_TOOLS_QXFOLIO_QXBATCH_H
#define QX_TOOLS_QXFOLIO_QXBATCH_H

// The batch form of the image operations: "qxfolio grey --out DIR INPUT...".
// Every input is loaded, transformed and saved under DIR on every core, with
// the rules of lbp: a failing file is named with its reason and the rest go
// on, progress on standard error, the summary counts files.

#include <functional>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tools/qxfolio/qxcli.h"
#include "tools/qxfolio/qximagefile.h"

namespace qxcli {

/// The options every batch verb takes: --out, --jobs, --quiet.
std::vector<Option> batchOptionList();

/// Runs `transform` over the INPUT... arguments `inputs` as described above.
/// Returns the exit status: 0, or 1 when a file failed or the inputs held no
/// image at all.
int runImageBatch(const std::string& verb, const std::vector<std::string>& inputs, const Args& args,
                  const SaveOptions& save, const std::function<QxImage(const QxImage&)>& transform);

/// Calls `work(i)` for i in 0..count-1 on `jobs` threads and `deliver(i,
/// error)` on the calling thread in index order as soon as each and all
/// before it are done (`error` empty on success), so messages come in the
/// same order for any number of threads. `work` returns the failure text.
void runOrdered(std::size_t count, int jobs, const std::function<std::string(std::size_t)>& work,
                const std::function<void(std::size_t, const std::string&)>& deliver);

/// The --jobs value of `args` (default: the number of cores).
int jobsOption(const Args& args);

}  // namespace qxcli

#endif
