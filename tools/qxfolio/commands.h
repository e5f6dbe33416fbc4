#ifndef QX_TOOLS_QXFOLIO_COMMANDS_H
#define QX_TOOLS_QXFOLIO_COMMANDS_H

// The verbs of qxfolio, grouped by subject; each group appends its entries
// to the one table the program dispatches on.

#include <string>
#include <vector>

#include "image/qximage.h"
#include "tools/qxfolio/qxcli.h"

namespace qxcli {

void addImageCommands(std::vector<Command>& table);  // info, convert, pages, stats, the operations
void addLbpCommand(std::vector<Command>& table);     // lbp
void addSvmCommands(std::vector<Command>& table);    // svm-inputs
void addReportCommand(std::vector<Command>& table);  // report
void addClassifyCommands(std::vector<Command>& table);  // train, classify, cv

/// Loads `path` (page 0 means the whole file as its handler loads it);
/// library failures come back as RunError naming the file.
QxImage loadImage(const std::string& path, int32_t page = 0);
/// --dpi N: the resolution PDF pages are rendered at, for every verb that loads.
extern const Option kDpiOption;
/// Makes the load settings of the command line (--dpi) the process default,
/// before any load or worker thread starts; a value out of range is a
/// UsageError.
void applyLoadOptions(const Args& args);

/// Saves by the extension of `path`; failures as RunError naming the file.
void saveImage(const QxImage& image, const std::string& path);

}  // namespace qxcli

#endif
