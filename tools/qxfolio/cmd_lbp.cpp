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
#include "features/qxlbpsettings.h"
#include "image/qxexception.h"
#include "imageio/qximagefactory.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxcsv.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// One input image and the name its histogram file takes under --out DIR.
struct Input {
    std::string path;
    std::string outName;  // path relative to the folder it was found in, or its base name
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

// Replaces `name` by `text`; false when it cannot be written.
bool writeText(const std::string& name, const std::string& text) {
    std::FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) std::remove(name.c_str());
    return written && closed;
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
        const std::string name = input.outName + "_output_line.txt";
        const std::string out =
            args.has("--out") ? (fs::path(args.text("--out")) / name).string() : input.path + "_output_line.txt";
        const auto [it, fresh] = seen.emplace(out, input.path);
        if (!fresh) {
            throw RunError(input.path + " and " + it->second + " would both write " + out +
                           "; name the files apart or use --matrix");
        }
        outputs.push_back(out);
    }
    return outputs;
}

// The feature settings the options name; none of them: the 256-bin histogram.
QxLBPSettings settingsOf(const Args& args, int32_t size) {
    static const char* const kOptions[] = {"--method", "--points", "--radius", "--scales", "--grid",
                                           "--normalize", "--var-bins", "--var-range"};
    std::map<std::string, std::string> options;
    for (const char* name : kOptions) {
        if (args.has(name)) options[name + 2] = args.text(name);
    }
    try {
        return QxLBPSettings::qxFromOptions(options, size);
    } catch (const QxException& e) {
        // The library's text without its "module:line: <operation> " lead.
        const std::string message = e.qxGetMessage();
        const std::size_t lead = message.find("> ");
        throw UsageError(lead == std::string::npos ? message : message.substr(lead + 2));
    }
}

int runLbp(const Args& args) {
    if (args.has("--out") && args.has("--matrix")) throw UsageError("give --out or --matrix, not both");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto jobs = static_cast<int32_t>(args.integer("--jobs", cores, 1, 1024));
    const auto size = static_cast<int32_t>(args.integer("--size", 256, 3, 1 << 15));
    const QxLBPSettings settings = settingsOf(args, size);

    int failures = 0;
    std::vector<Input> inputs;
    for (const std::string& arg : args.positional) collect(arg, false, inputs, failures);
    sortUnique(inputs);
    if (args.has("--shard")) {
        const auto [index, count] = parseShard(args.text("--shard"));
        std::vector<Input> part;
        for (const std::size_t i : QxLBPBatch::qxShard(inputs.size(), index, count)) part.push_back(inputs[i]);
        inputs.swap(part);
    }
    std::vector<std::string> files;
    for (const Input& input : inputs) files.push_back(input.path);

    const bool toMatrix = args.has("--matrix");
    std::vector<std::string> outputs;
    CsvWriter matrix;
    if (toMatrix) {
        matrix.open(args.text("--matrix"));
        matrix.comment("lbp " + settings.qxToLine());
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
    const bool integers = !settings.normalize;
    const QxLBPBatch::Deliver deliver = [&](std::size_t i, QxLBPResult& result) {
        std::string failure = result.error;
        if (result.qxOk() && settings.qxIsBasic()) {
            if (toMatrix) {
                matrix.row(files[i], result.histogram);
            } else if (!QxLBPExtractor::qxWriteHistogramFile(outputs[i], result.histogram)) {
                failure = "cannot write " + outputs[i];
            }
        } else if (result.qxOk()) {
            if (toMatrix) {
                matrix.row(files[i], result.features, integers);
            } else if (!writeText(outputs[i], featureText(result.features, integers))) {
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
    };
    if (settings.qxIsBasic()) {
        QxLBPBatch::qxRun(files, size, jobs, deliver);  // the int path lbpfeat shares, unchanged
    } else {
        QxLBPBatch::qxRun(files, settings, jobs, deliver);
    }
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
         "LBP histograms of images, on every core: the 256-bin 3x3 histogram, or circular LBP with\n"
         "any (P, R), several scales and a grid. INPUT is an image, a folder (searched recursively for\n"
         "files of every readable format) or @LIST (a text file of paths, one a line).",
         {{"--jobs", "-j", "N", "worker threads (default: the number of cores)"},
          {"--size", "", "N", "scale each grey image to N x N before counting (default 256)"},
          {"--shard", "", "I/N", "take every N-th file of the sorted list from the I-th (I = 0..N-1)"},
          {"--out", "", "DIR", "write DIR/NAME_output_line.txt (NAME relative to its folder argument)"},
          {"--matrix", "", "FILE", "write one CSV row per image instead: path, then the values"},
          {"--method", "", "M", "circular LBP: default, ror, uniform (the default), nri_uniform or var"},
          {"--points", "", "P", "sampling points on the circle, 1..32 (default 8)"},
          {"--radius", "", "R", "radius of the circle in pixels, a real > 0 (default 1)"},
          {"--scales", "", "P:R,...", "several (P, R) scales, histograms concatenated in this order"},
          {"--grid", "", "GxH", "a histogram per cell of G columns x H rows, cells row by row"},
          {"--normalize", "", "none|l1", "l1 divides each histogram by its sum (default none)"},
          {"--var-bins", "", "B", "bins of the var histogram (needed by --method var)"},
          {"--var-range", "", "LO:HI", "range of the var histogram (default 0:16256.25)"}},
         1, -1, runLbp,
         "Without --out or --matrix each histogram goes beside its image as IMAGE_output_line.txt\n"
         "(256 \"%d,\" items, as lbpfeat writes them). Any of --method ... --var-range selects\n"
         "circular LBP on the N x N grey image: for each scale, for each grid cell, one histogram\n"
         "(default and ror 2^P bins, uniform P + 2, nri_uniform P(P-1) + 3, var B). Counts are\n"
         "written as integers, --normalize l1 values with 17 digits. The matrix starts with a line\n"
         "\"# lbp SETTINGS\" naming the settings (size, method, scales, grid, normalize). The output is the same for any -j. A file that\n"
         "fails is reported with its reason and the rest go on; the exit status is then 1.\n"
         "Progress is shown on standard error when it is a terminal."});
}

}  // namespace qxcli
