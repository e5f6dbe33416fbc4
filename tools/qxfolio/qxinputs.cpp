/*
 * Expands the INPUT arguments of a batch verb into a sorted list of image inputs with no repeated
 * path. A Collector handles each argument in turn. "@LIST" reads paths from a list file or from
 * standard input and passes each line back through add, marked as coming from a list so that lists
 * never nest. A folder is searched recursively for files whose extension some handler reads, and
 * any other existing path is kept as it is. Failures are printed to standard error and counted in
 * Inputs::missing rather than thrown, so the batch goes on; collectInputs then sorts by path and
 * drops repeats.
 */
#include "tools/qxfolio/qxinputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "imageio/qxbaseimage.h"
#include "imageio/qximagefactory.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// extension() keeps the dot, so a name without an extension, or one ending in a bare ".", gives
// fewer than two characters and is refused. The rest is passed to the handlers exactly as written,
// with no lower-casing.
bool hasImageExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    for (const QxBaseImage* handler : QxImageFactory::qxGetInstance()->qxGetImageObjects()) {
        if (handler->qxSupportExtension(ext)) return true;
    }
    return false;
}

class Collector {
public:
    Collector(const std::string& who, Inputs& out) : who(who), out(out) {}

    // A lone "@" is one character long, so it is taken as a plain path. Lines read from a list
    // always arrive with fromList set, so a line that starts with '@' is also a path and never
    // opens another list.
    void add(const std::string& arg, bool fromList) {
        if (!fromList && arg.size() > 1 && arg[0] == '@') {
            readList(arg.substr(1));
        } else {
            addPath(arg);
        }
    }

private:
    // Prints "who: what: why" and counts one missing input. Callers write `return fail(...)`
    // because it returns void.
    void fail(const std::string& what, const std::string& why) {
        std::fprintf(stderr, "%s: %s: %s\n", who.c_str(), what.c_str(), why.c_str());
        ++out.missing;
    }

    // A relative line is joined to the list file's folder and normalised: the line "p/1.png" in
    // "sets/a.txt" gives "sets/p/1.png". For "@-" the base stays empty, so lines are used as
    // written. A trailing '\r' is dropped so lists with CRLF endings work.
    void readList(const std::string& name) {
        std::ifstream file;
        std::istream* in = &std::cin;
        fs::path base;  // "@-" lists are relative to the working directory
        if (name != "-") {
            file.open(name);
            if (!file) return fail(name, std::string("cannot read the list: ") + std::strerror(errno));
            in = &file;
            base = fs::path(name).parent_path();
        }
        std::string line;
        while (std::getline(*in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const fs::path entry(line);
            add(entry.is_relative() && !base.empty() ? (base / entry).lexically_normal().string() : line, true);
        }
    }

    // Inside a folder, only regular files with a handler extension are kept, and outName is
    // relative to the folder argument: "scans/x/1.png" found under "scans" gets "x/1.png". An
    // error partway through the walk keeps the files already found and adds one failure. An
    // existing path that is not a folder is kept whatever its extension.
    void addPath(const std::string& arg) {
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            const auto options = fs::directory_options::skip_permission_denied;
            for (auto it = fs::recursive_directory_iterator(arg, options, ec); !ec && it != fs::end(it);
                 it.increment(ec)) {
                if (it->is_regular_file(ec) && hasImageExtension(it->path())) {
                    out.files.push_back({it->path().string(), it->path().lexically_relative(arg).string()});
                }
            }
            if (ec) fail(arg, ec.message());
            return;
        }
        if (!fs::exists(arg, ec)) return fail(arg, ec ? ec.message() : std::strerror(ENOENT));
        out.files.push_back({arg, fs::path(arg).filename().string()});
    }

    // Both members are references, so a Collector must not outlive `who` or the Inputs it fills;
    // collectInputs keeps both alive for as long as it uses the Collector.
    const std::string& who;
    Inputs& out;
};

}  // namespace

Inputs collectInputs(const std::vector<std::string>& args, const std::string& who) {
    Inputs inputs;
    Collector collector(who, inputs);
    for (const std::string& arg : args) collector.add(arg, false);
    std::vector<Input>& files = inputs.files;
    // Sorting by path and then applying unique keeps one entry per exact path string. A file named
    // directly and also found through the same folder spelling counts once, but "./a.png" and
    // "a.png" stay as two entries.
    std::sort(files.begin(), files.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    const auto samePath = [](const Input& a, const Input& b) { return a.path == b.path; };
    files.erase(std::unique(files.begin(), files.end(), samePath), files.end());
    return inputs;
}

// Counts files, not results: failureSummary(3, 200) gives "3 of 200 files failed", a total of 1
// gives the singular "file", and zero or negative failures give "".
std::string failureSummary(int failed, std::size_t total) {
    if (failed <= 0) return "";
    return std::to_string(failed) + " of " + std::to_string(total) + (total == 1 ? " file" : " files") + " failed";
}

}  // namespace qxcli
