// qxfolio lbp: LBP histograms of many images on every core.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "features/qxlbpbatch.h"
#include "features/qxlbpextractor.h"
#include "features/qxlbpsettings.h"
#include "image/qxexception.h"
#include "imageio/qxusermessage.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxcsv.h"
#include "tools/qxfolio/qxinputs.h"
#include "tools/qxfolio/qxprogress.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// --pages all: every page of a multi-page file becomes an item of its own,
// before sharding, so shards and workers split pages. A file whose pages
// cannot be counted stays one item and fails in the run with its reason.
std::vector<Input> expandPages(const std::vector<Input>& inputs) {
    std::vector<Input> items;
    for (const Input& input : inputs) {
        // qxPagesOf gives the page count; a count of one, or zero or less when the pages cannot be
        // counted, keeps the input exactly as collected, with its page field and output name
        // untouched.
        const int32_t pages = QxLBPBatch::qxPagesOf(input.path);
        if (pages <= 1) {
            items.push_back(input);
            continue;
        }
        // Pages are numbered from 1, so a three-page file gives items with pages 1, 2 and 3 that
        // share its path and outName; a page above zero is what itemName and outputFiles take as
        // the mark of a page item.
        for (int32_t page = 1; page <= pages; ++page) items.push_back({input.path, input.outName, page});
    }
    return items;
}

// The item's name in --matrix and messages: PATH, or PATH#PAGE for a page.
std::string itemName(const Input& input) {
    // For example page 2 of "scans/a.tif" is "scans/a.tif#2"; an item with page zero or less is
    // named by its path alone.
    return input.page > 0 ? input.path + "#" + std::to_string(input.page) : input.path;
}

std::pair<int32_t, int32_t> parseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw UsageError("--shard must be I/N, not '" + text + "'");
    const auto count = static_cast<int32_t>(parseInteger(text.substr(slash + 1), "--shard N", 1, 1 << 30));
    const auto index = static_cast<int32_t>(parseInteger(text.substr(0, slash), "--shard I", 0, count - 1));
    return {index, count};
}

// Where each histogram goes: beside the image, under --out DIR, or as one
// row of --matrix.
std::vector<std::string> outputFiles(const std::vector<Input>& inputs, const Args& args) {
    std::vector<std::string> outputs;
    // Maps each output path to the name of the first item that claimed it, so that a clash can
    // name both items.
    std::map<std::string, std::string> seen;
    for (const Input& input : inputs) {
        // A page item's name gains "_pP": page 3 with outName "a" ends in "a_p3_output_line.txt",
        // a whole file just "_output_line.txt".
        const std::string suffix = (input.page > 0 ? "_p" + std::to_string(input.page) : std::string()) +
                                   "_output_line.txt";
        const std::string name = input.outName + suffix;
        // Under --out the name is built from outName inside DIR; otherwise the suffix is appended
        // to the whole input path, so "dir/a.tif" writes "dir/a.tif_output_line.txt" beside the
        // image.
        const std::string out =
            args.has("--out") ? (fs::path(args.text("--out")) / name).string() : input.path + suffix;
        const auto [it, fresh] = seen.emplace(out, itemName(input));
        // A clash is thrown here, before any histogram is computed, so no item of the run writes
        // anything.
        if (!fresh) {
            throw RunError(itemName(input) + " and " + it->second + " would both write " + out +
                           "; name the files apart or use --matrix");
        }
        outputs.push_back(out);
    }
    return outputs;
}

// The feature settings the options name; none of them: the 256-bin histogram.
QxLBPSettings settingsOf(const Args& args, int32_t size) {
    // Only these eight options select circular LBP; an option not on this list never reaches the
    // settings.
    static const char* const kOptions[] = {"--method", "--points", "--radius", "--scales", "--grid",
                                           "--normalize", "--var-bins", "--var-range"};
    std::map<std::string, std::string> options;
    for (const char* name : kOptions) {
        // name + 2 skips the two dashes, so "--grid" is stored under the key "grid".
        if (args.has(name)) options[name + 2] = args.text(name);
    }
    try {
        return QxLBPSettings::qxFromOptions(options, size);
    } catch (const QxException& e) {
        // The library's text without its "module:line: <operation> " lead.
        const std::string message = e.qxGetMessage();
        // The text after the first "> " is kept, or the whole message when there is none;
        // rethrowing it as a UsageError makes a bad setting exit with status 2 rather than 1.
        const std::size_t lead = message.find("> ");
        throw UsageError(lead == std::string::npos ? message : message.substr(lead + 2));
    }
}

int runLbp(const Args& args) {
    // Checked first, so conflicting output options fail before settings are built or any folder is
    // searched.
    if (args.has("--out") && args.has("--matrix")) throw UsageError("give --out or --matrix, not both");
    // hardware_concurrency may return 0 when it cannot tell; the max keeps the default job count
    // at one or more.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto jobs = static_cast<int32_t>(args.integer("--jobs", cores, 1, 1024));
    const auto size = static_cast<int32_t>(args.integer("--size", 256, 3, 1 << 15));
    // The settings are built before the inputs are collected, so a wrong option is refused without
    // touching any file.
    const QxLBPSettings settings = settingsOf(args, size);

    const bool sharded = args.has("--shard");
    // A wrong --shard is refused before any folder is searched.
    const std::pair<int32_t, int32_t> shard =
        sharded ? parseShard(args.text("--shard")) : std::pair<int32_t, int32_t>{0, 1};
    // missing counts the inputs that could not be found; it starts the failure count and is added
    // to the total in the summary.
    const Inputs collected = collectInputs(args.positional, "qxfolio lbp");
    int failures = collected.missing;
    std::vector<Input> inputs = collected.files;
    // With nothing to process the run ends with status 1 after a warning, and no failure summary
    // is printed.
    if (inputs.empty()) {
        std::fprintf(stderr, "qxfolio lbp: warning: the inputs hold no image (a folder is searched for the "
                             "extensions of every readable format)\n");
        return 1;
    }
    const std::string pages = args.text("--pages", "first");
    if (pages != "first" && pages != "all") throw UsageError("--pages must be all or first, not '" + pages + "'");
    // Page counting happens here, so every input has its pages counted before any histogram work
    // begins.
    if (pages == "all") inputs = expandPages(inputs);
    if (sharded) {
        std::vector<Input> part;
        // qxShard returns the indices of this shard's items, and they are copied in the order
        // returned.
        for (const std::size_t i : QxLBPBatch::qxShard(inputs.size(), shard.first, shard.second)) {
            part.push_back(inputs[i]);
        }
        // After the swap, files, items and outputs are all built from the shard alone, so index i
        // means the same item in each.
        inputs.swap(part);
    }
    std::vector<std::string> files;  // item names, for the matrix and messages
    std::vector<QxLBPItem> items;
    for (const Input& input : inputs) {
        files.push_back(itemName(input));
        // files[i], items[i], inputs[i] and outputs[i] stay parallel; the i that store and deliver
        // receive indexes all of them.
        items.push_back({input.path, input.page});
    }

    const bool toMatrix = args.has("--matrix");
    std::vector<std::string> outputs;
    CsvWriter matrix;
    if (toMatrix) {
        matrix.open(args.text("--matrix"));
        // The settings line goes first as a comment, ahead of every row.
        matrix.comment("lbp " + settings.qxToLine());
    } else {
        // Only in file mode is outputs filled; with --matrix it stays empty, which is why the
        // per-item store must not run then.
        outputs = outputFiles(inputs, args);
    }
    if (args.has("--out")) {
        // Each folder once: a batch of one folder makes one, not one per file.
        std::set<fs::path> folders;
        // Without --out each file goes into its image's own folder, so only --out needs folders
        // made.
        for (const std::string& out : outputs) folders.insert(fs::path(out).parent_path());
        for (const fs::path& folder : folders) {
            std::error_code ec;
            // Failures here are ignored on purpose: a folder that cannot be made makes each of its
            // items fail at write time, reported with the system's reason.
            fs::create_directories(folder, ec);
        }
    }

    // The total counts items, so with --pages all each page advances the progress by one.
    Progress progress("qxfolio lbp", files.size(), Progress::modeFor(args.has("--quiet")));
    std::size_t done = 0;
    // Keyed by path rather than item name, so a file with several failing pages counts as one
    // failure.
    std::set<std::string> failedFiles;
    // Unnormalized counts are written as integers, while l1 values are written as reals.
    const bool integers = !settings.normalize;
    // Each item's own file is written on the thread that computed it (the
    // writes spread over the threads like the features); the matrix, one
    // file in input order, is written as results are delivered. Slot i of
    // writeFailures is written for item i only, before it is delivered.
    std::vector<std::string> writeFailures(toMatrix ? 0 : items.size());
    const QxLBPBatch::Store store = [&](std::size_t i, QxLBPResult& result) {
        // A failed computation writes nothing; deliver reports its error instead.
        if (!result.qxOk()) return;
        const bool written = settings.qxIsBasic()
                                 ? QxLBPExtractor::qxWriteHistogramFile(outputs[i], result.histogram)
                                 : QxLBPExtractor::qxWriteTextFile(outputs[i], featureText(result.features, integers));
        // The system's reason, taken in a way that is safe on any thread.
        if (!written) writeFailures[i] = "cannot write " + outputs[i] + ": " + std::generic_category().message(errno);
    };
    const QxLBPBatch::Deliver deliver = [&](std::size_t i, QxLBPResult& result) {
        // The failure is chosen in order: the computation's error, then, in file mode, the write
        // error recorded by store, which is empty when the write succeeded.
        std::string failure = result.qxOk() ? std::string() : qxUserReason(files[i], result.error);
        if (result.qxOk() && toMatrix) {
            if (settings.qxIsBasic()) {
                matrix.row(files[i], result.histogram);
            } else {
                matrix.row(files[i], result.features, integers);
            }
        } else if (result.qxOk()) {
            failure = writeFailures[i];
        }
        // Progress is cleared only when a message is about to be printed.
        if (!failure.empty() || result.damaged) progress.clear();
        if (!failure.empty()) {
            std::fprintf(stderr, "qxfolio lbp: %s: %s\n", files[i].c_str(), failure.c_str());
            failedFiles.insert(items[i].path);
        } else if (result.damaged) {
            std::fprintf(stderr, "qxfolio lbp: warning: %s: the decoder reported damaged data\n", files[i].c_str());
        }
        // done counts every delivered item, failed or not, so progress reaches the total.
        progress.update(++done);
    };
    // A default-constructed, empty Store; with --matrix the workers get it and write nothing per
    // item, because rows are written by deliver alone.
    const QxLBPBatch::Store noStore;
    const QxLBPBatch::Store& storeEach = toMatrix ? noStore : store;
    if (settings.qxIsBasic()) {
        // The basic histogram takes only the image size; the circular path takes the full
        // settings.
        QxLBPBatch::qxRun(items, size, jobs, storeEach, deliver);  // the int path lbpfeat shares, unchanged
    } else {
        QxLBPBatch::qxRun(items, settings, jobs, storeEach, deliver);
    }
    progress.finish();
    // Closed only after every item has been delivered, so the file holds every successful row.
    if (toMatrix) matrix.close();
    // The summary counts files, not pages.
    failures += static_cast<int>(failedFiles.size());
    if (failures > 0) {
        std::set<std::string> distinct;
        for (const QxLBPItem& item : items) distinct.insert(item.path);
        // The total is the distinct paths of this run, after sharding, plus the missing inputs:
        // three files and two missing give 5.
        const std::size_t total = distinct.size() + static_cast<std::size_t>(collected.missing);
        std::fprintf(stderr, "qxfolio lbp: %s\n", failureSummary(failures, total).c_str());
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
         "files of every readable format) or @LIST (a text file of paths, one a line, relative to the\n"
         "list's folder; @- reads the list from standard input).",
         {{"--jobs", "-j", "N", "worker threads (default: the number of cores)"},
          {"--size", "", "N", "scale each grey image to N x N before counting (default 256)"},
          {"--shard", "", "I/N", "take every N-th item of the sorted list from the I-th (I = 0..N-1)"},
          {"--pages", "", "all|first", "all: every page of a multi-page file is an item (default: first)"},
          kDpiOption,
          {"--out", "", "DIR", "write DIR/NAME_output_line.txt (NAME relative to its folder argument)"},
          {"--matrix", "", "FILE", "write one CSV row per image instead: path, then the values (-: standard "
                                   "output)"},
          {"--quiet", "", "", "no progress on standard error"},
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
         "\"# lbp SETTINGS\" naming the settings (size, method, scales, grid, normalize).\n"
         "The output is the same for any -j. A file that fails is reported with its reason and the\n"
         "rest go on; the exit status is then 1, as it is when the inputs hold no image at all.\n"
         "Progress goes to standard error: a live line on a terminal, a line every 10 s otherwise\n"
         "(a log file), none with --quiet.\n"
         "With --pages all, page P of a file of several pages is the item PATH#P (its --matrix row)\n"
         "and writes PATH_pP_output_line.txt; -j and --shard then split pages. Pages are loaded grey."});
}

}  // namespace qxcli
