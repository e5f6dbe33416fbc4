// qxfolio lbp: LBP histograms of many images on every core.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "features/qxlbpbatch.h"
#include "features/qxlbpextractor.h"
#include "imageio/qximagefactory.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxcsv.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// One input image and the name its histogram file takes under --out DIR;
// with --pages all, one page of it.
struct Input {
    std::string path;
    std::string outName;  // path relative to the folder it was found in, or its base name
    int32_t page = 0;     // 0: the file as one item; else this page, from 1
};

bool hasImageExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    for (const QxBaseImage* handler : QxImageFactory::qxGetInstance()->qxGetImageObjects()) {
        if (handler->qxSupportExtension(ext)) return true;
    }
    return false;
}

// Adds one argument (file, folder or @list) to `inputs`; a missing one is
// reported and counted in `failures`.
void collect(const std::string& arg, bool fromList, std::vector<Input>& inputs, int& failures) {
    if (!fromList && arg.size() > 1 && arg[0] == '@') {
        std::ifstream list(arg.substr(1));
        if (!list) {
            std::fprintf(stderr, "qxfolio lbp: %s: cannot read the list\n", arg.substr(1).c_str());
            ++failures;
            return;
        }
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] != '#') collect(line, true, inputs, failures);
        }
        return;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
        const auto options = fs::directory_options::skip_permission_denied;
        for (auto it = fs::recursive_directory_iterator(arg, options, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_regular_file(ec) && hasImageExtension(it->path())) {
                inputs.push_back({it->path().string(), it->path().lexically_relative(arg).string()});
            }
        }
        if (ec) {
            std::fprintf(stderr, "qxfolio lbp: %s: %s\n", arg.c_str(), ec.message().c_str());
            ++failures;
        }
        return;
    }
    if (!fs::exists(arg, ec)) {
        std::fprintf(stderr, "qxfolio lbp: %s: no such file or folder\n", arg.c_str());
        ++failures;
        return;
    }
    inputs.push_back({arg, fs::path(arg).filename().string()});
}

void sortUnique(std::vector<Input>& inputs) {
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
    inputs.erase(std::unique(inputs.begin(), inputs.end(),
                             [](const Input& a, const Input& b) { return a.path == b.path; }),
                 inputs.end());
}

// --pages all: every page of a multi-page file becomes an item of its own,
// before sharding, so shards and workers split pages. A file whose pages
// cannot be counted stays one item and fails in the run with its reason.
std::vector<Input> expandPages(const std::vector<Input>& inputs) {
    std::vector<Input> items;
    for (const Input& input : inputs) {
        const int32_t pages = QxLBPBatch::qxPagesOf(input.path);
        if (pages <= 1) {
            items.push_back(input);
            continue;
        }
        for (int32_t page = 1; page <= pages; ++page) items.push_back({input.path, input.outName, page});
    }
    return items;
}

// The item's name in --matrix and messages: PATH, or PATH#PAGE for a page.
std::string itemName(const Input& input) {
    return input.page > 0 ? input.path + "#" + std::to_string(input.page) : input.path;
}

std::pair<int32_t, int32_t> parseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw UsageError("--shard must be I/N, not '" + text + "'");
    const auto count = static_cast<int32_t>(parseInteger(text.substr(slash + 1), "--shard N", 1, 1 << 30));
    const auto index = static_cast<int32_t>(parseInteger(text.substr(0, slash), "--shard I", 0, count - 1));
    return {index, count};
}

// A one-line progress report, redrawn in place; only used on a terminal.
class Progress {
public:
    Progress(std::size_t total, bool enabled) : total(total), enabled(enabled), start(Clock::now()) {}

    void update(std::size_t done) {
        if (!enabled) return;
        const auto now = Clock::now();
        if (done != total && now - lastDraw < std::chrono::milliseconds(100)) return;
        lastDraw = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? done / seconds : 0.0;
        const double left = rate > 0 ? (total - done) / rate : 0.0;
        std::fprintf(stderr, "\r\033[Klbp: %zu/%zu files, %.1f files/s, %.0f s left", done, total, rate, left);
        std::fflush(stderr);
        drawn = true;
    }
    // Clears the line before another message goes to the terminal.
    void clear() {
        if (enabled && drawn) std::fprintf(stderr, "\r\033[K");
        drawn = false;
    }
    void finish() {
        if (enabled && drawn) std::fprintf(stderr, "\n");
        drawn = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::size_t total;
    bool enabled;
    bool drawn = false;
    Clock::time_point start;
    Clock::time_point lastDraw{};
};

// Where each histogram goes: beside the image, under --out DIR, or as one
// row of --matrix.
std::vector<std::string> outputFiles(const std::vector<Input>& inputs, const Args& args) {
    std::vector<std::string> outputs;
    std::map<std::string, std::string> seen;
    for (const Input& input : inputs) {
        const std::string suffix = (input.page > 0 ? "_p" + std::to_string(input.page) : std::string()) +
                                   "_output_line.txt";
        const std::string name = input.outName + suffix;
        const std::string out =
            args.has("--out") ? (fs::path(args.text("--out")) / name).string() : input.path + suffix;
        const auto [it, fresh] = seen.emplace(out, itemName(input));
        if (!fresh) {
            throw RunError(itemName(input) + " and " + it->second + " would both write " + out +
                           "; name the files apart or use --matrix");
        }
        outputs.push_back(out);
    }
    return outputs;
}

int runLbp(const Args& args) {
    if (args.has("--out") && args.has("--matrix")) throw UsageError("give --out or --matrix, not both");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto jobs = static_cast<int32_t>(args.integer("--jobs", cores, 1, 1024));
    const auto size = static_cast<int32_t>(args.integer("--size", 256, 3, 1 << 15));

    int failures = 0;
    std::vector<Input> inputs;
    for (const std::string& arg : args.positional) collect(arg, false, inputs, failures);
    sortUnique(inputs);
    const std::string pages = args.text("--pages", "first");
    if (pages != "first" && pages != "all") throw UsageError("--pages must be all or first, not '" + pages + "'");
    if (pages == "all") inputs = expandPages(inputs);
    if (args.has("--shard")) {
        const auto [index, count] = parseShard(args.text("--shard"));
        std::vector<Input> part;
        for (const std::size_t i : QxLBPBatch::qxShard(inputs.size(), index, count)) part.push_back(inputs[i]);
        inputs.swap(part);
    }
    std::vector<std::string> files;  // item names, for the matrix and messages
    std::vector<QxLBPItem> items;
    for (const Input& input : inputs) {
        files.push_back(itemName(input));
        items.push_back({input.path, input.page});
    }

    const bool toMatrix = args.has("--matrix");
    std::vector<std::string> outputs;
    CsvWriter matrix;
    if (toMatrix) {
        matrix.open(args.text("--matrix"));
    } else {
        outputs = outputFiles(inputs, args);
    }
    if (args.has("--out")) {
        for (const std::string& out : outputs) {
            std::error_code ec;
            fs::create_directories(fs::path(out).parent_path(), ec);
        }
    }

    Progress progress(files.size(), ::isatty(STDERR_FILENO) == 1);
    std::size_t done = 0;
    QxLBPBatch::qxRun(items, size, jobs, [&](std::size_t i, QxLBPResult& result) {
        std::string failure = result.error;
        if (result.qxOk()) {
            if (toMatrix) {
                matrix.row(files[i], result.histogram);
            } else if (!QxLBPExtractor::qxWriteHistogramFile(outputs[i], result.histogram)) {
                failure = "cannot write " + outputs[i];
            }
        }
        if (!failure.empty() || result.damaged) progress.clear();
        if (!failure.empty()) {
            std::fprintf(stderr, "qxfolio lbp: %s: %s\n", files[i].c_str(), failure.c_str());
            ++failures;
        } else if (result.damaged) {
            std::fprintf(stderr, "qxfolio lbp: warning: %s: the decoder reported damaged data\n", files[i].c_str());
        }
        progress.update(++done);
    });
    progress.finish();
    if (toMatrix) matrix.close();
    if (failures > 0) {
        std::fprintf(stderr, "qxfolio lbp: %d failed, %zu files processed\n", failures, files.size());
        return 1;
    }
    return 0;
}

}  // namespace

void addLbpCommand(std::vector<Command>& table) {
    table.push_back(
        {"lbp", "INPUT...",
         "256-bin LBP histograms of images, on every core. INPUT is an image, a folder (searched\n"
         "recursively for files of every readable format) or @LIST (a text file of paths, one a line).",
         {{"--jobs", "-j", "N", "worker threads (default: the number of cores)"},
          {"--size", "", "N", "scale each grey image to N x N before counting (default 256)"},
          {"--shard", "", "I/N", "take every N-th item of the sorted list from the I-th (I = 0..N-1)"},
          {"--pages", "", "all|first", "all: every page of a multi-page file is an item (default: first)"},
          kDpiOption,
          {"--out", "", "DIR", "write DIR/NAME_output_line.txt (NAME relative to its folder argument)"},
          {"--matrix", "", "FILE", "write one CSV row per image instead: path, then the 256 counts"}},
         1, -1, runLbp,
         "Without --out or --matrix each histogram goes beside its image as IMAGE_output_line.txt\n"
         "(256 \"%d,\" items, as lbpfeat writes them). The output is the same for any -j. A file that\n"
         "fails is reported with its reason and the rest go on; the exit status is then 1.\n"
         "With --pages all, page P of a file of several pages is the item PATH#P (its --matrix row)\n"
         "and writes PATH_pP_output_line.txt; -j and --shard then split pages. Pages are loaded grey.\n"
         "Progress is shown on standard error when it is a terminal."});
}

}  // namespace qxcli
