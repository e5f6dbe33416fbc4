#ifndef QX_TOOLS_QXFOLIO_QXIMAGEFILE_H
#define QX_TOOLS_QXFOLIO_QXIMAGEFILE_H

// Reading and writing the images of the qxfolio verbs: "-" for standard
// input or output, the output format by name, the JPEG quality. loadImage
// and saveImage (declared in commands.h) are defined here too.

#include <cstdint>
#include <string>
#include <vector>

#include "image/qximage.h"
#include "tools/qxfolio/qxcli.h"

class QxBaseImage;

namespace qxcli {

/// How an image is written.
struct SaveOptions {
    std::string format;  // an extension ("png", ".jpg"); empty: OUT's own
    int32_t quality = 0;  // JPEG quality 1..100; 0: the library's default (95)
};

/// The options --format and --quality of `args`, checked: an unknown
/// format is a UsageError, and so is --quality for a format other than JPEG
/// when the format is known already (--format given).
SaveOptions saveOptions(const Args& args);

/// The --format and --quality entries of the verbs that write images.
std::vector<Option> saveOptionList();

/// The handler that writes `extension` (with or without the dot), or null.
const QxBaseImage* handlerForExtension(std::string extension);

/// The handler saveImage would use for `path` with `options`; a target
/// no handler writes, "-" without a format, or --quality for a format other
/// than JPEG: UsageError. Verbs call it before any work.
const QxBaseImage* checkSaveTarget(const std::string& path, const SaveOptions& options);

/// Saves `image` to `path` ("-": standard output) in the format of
/// `options.format`, else of the path's extension. Writing to standard
/// output without --format is a UsageError; failures are RunError naming
/// the file.
void saveImage(const QxImage& image, const std::string& path, const SaveOptions& options);

/// The whole of standard input (once per run: a second call throws
/// RunError), refused past the 2 GiB the decoders take.
const std::vector<unsigned char>& standardInput();

}  // namespace qxcli

#endif
