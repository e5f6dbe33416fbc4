// qxfolio train, classify and cv: a model file from labelled features, labels
// for new pages from a model, and the cross-validated (C, gamma) grid.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "classifier/qxclassmodel.h"
#include "classifier/qxcrossval.h"
#include "features/qxlbpbatch.h"
#include "features/qxlbpsettings.h"
#include "image/qxexception.h"
#include "imageio/qximagefactory.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxcsv.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// hardware_concurrency() may report 0 when the core count is unknown, so the max with 1u keeps the
// default at one job or more: 0 gives 1, 8 gives 8.
int32_t defaultJobs() { return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())); }

// ---- how features are made ------------------------------------------------------
// A model names its features as "lbp <settings>"; the settings are those lbp
// writes in the first line of a --matrix file.

// The lbp options train takes when the matrix file does not say how it was
// made, by their names in QxLBPSettings::qxFromOptions.
const char* const kRecipeNames[] = {"method", "points", "radius", "scales", "grid", "normalize", "var-bins", "var-range"};

// The help entries for the LBP options that train accepts. withRecipe appends them to train's own
// list, and their names match --size plus kRecipeNames, which are the options recipeOptionsGiven
// and recipeFromOptions look for.
std::vector<Option> recipeOptions() {
    return {{"--size", "", "N", "LBP features: scale each grey image to N x N (default 256), when the matrix does not say"},
            {"--method", "", "M", "LBP features: basic, default, ror, uniform, nri_uniform or var (as lbp)"},
            {"--points", "", "P", "LBP features: circle points (as lbp)"},
            {"--radius", "", "R", "LBP features: circle radius (as lbp)"},
            {"--scales", "", "P:R,...", "LBP features: several circles (as lbp)"},
            {"--grid", "", "CxR", "LBP features: a histogram per cell (as lbp)"},
            {"--normalize", "", "none|l1", "LBP features: histogram normalisation (as lbp)"},
            {"--var-bins", "", "B", "LBP features: bins of the var method (as lbp)"},
            {"--var-range", "", "LO:HI", "LBP features: range of the var method (as lbp)"}};
}

// True when --size or any of the eight kRecipeNames options was given. trainOn uses it to decide
// whether a feature mismatch is an error, because the user asked for particular settings, or only
// a note.
bool recipeOptionsGiven(const Args& args) {
    if (args.has("--size")) return true;
    for (const char* name : kRecipeNames) {
        if (args.has(std::string("--") + name)) return true;
    }
    return false;
}

// Only the options actually given go into the map, keyed without their leading "--", so
// qxFromOptions can tell an absent option from a given one.
QxLBPSettings recipeFromOptions(const Args& args) {
    std::map<std::string, std::string> given;
    for (const char* name : kRecipeNames) {
        if (args.has(std::string("--") + name)) given[name] = args.text(std::string("--") + name);
    }
    // --size defaults to 256 and is bounded to 1..32768 (1 << 15).
    const auto size = static_cast<int32_t>(args.integer("--size", 256, 1, 1 << 15));
    try {
        return QxLBPSettings::qxFromOptions(given, size);
    } catch (const QxException& e) {
        // A bad option value is reported as a usage mistake, not as a failure of the run.
        throw UsageError(e.what());
    }
}

// The settings a "lbp ..." line names, in their one canonical spelling.
QxLBPSettings parseRecipe(const std::string& line, const std::string& where) {
    // The line comes from a matrix file or a model, so a failure is reported as a RunError that
    // names that source (`where`) and quotes the offending line.
    try {
        return QxLBPSettings::qxParseLine(line);
    } catch (const QxException& e) {
        throw RunError(where + ": feature settings '" + line + "': " + e.what());
    }
}

// ---- feature files ------------------------------------------------------------

// Rows is QxFeatureRows (doubles) or, for the linear kernel on sets of a
// million rows, QxLinearRows (floats, half the memory).
template <typename Rows>
struct FeatureFileOf {
    // Set only by a "# lbp " comment that comes before the first data row; such lines after it are
    // ignored.
    std::string settings;  // from a "# lbp SETTINGS" first line; empty without one
    // One path per row, in the same order as the rows of x.
    std::vector<std::string> paths;
    // The features as one flat row-major store of rows x cols values.
    Rows x;
};
using FeatureFile = FeatureFileOf<QxFeatureRows>;

// The rows of an lbp --matrix file (or any "path,v1,...,vF" CSV). Read by
// hand rather than field by field: a million-row file must not take minutes.
template <typename Rows>
FeatureFileOf<Rows> readFeaturesAs(const std::string& path) {
    using Value = typename decltype(Rows::values)::value_type;
    // Opened in binary so line ends reach the loop as written; a trailing '\r' is stripped by hand
    // below.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunError(path + ": cannot read: " + std::strerror(errno));
    FeatureFileOf<Rows> ff;
    std::string line;
    // firstRowLine records the line that fixed the column count, so the mismatch message can point
    // back to it.
    std::size_t lineNo = 0, firstRowLine = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Handles CRLF files: without this the last number on each line would end in '\r' and fail
        // the end-of-field check.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped but still counted, so error positions match the file.
        if (line.empty()) continue;
        const std::string where = path + ":" + std::to_string(lineNo);
        if (line[0] == '#') {
            // substr(6) drops the six characters of "# lbp ": "# lbp X" stores "X". Comment lines
            // after the first row, or of any other form, are ignored.
            if (ff.paths.empty() && line.rfind("# lbp ", 0) == 0) ff.settings = line.substr(6);
            continue;
        }
        std::size_t at;
        // A quoted path follows CSV doubling: the field "a""b.png",1 yields the path a"b.png, with
        // `at` left on the closing quote.
        if (line[0] == '"') {
            // A quoted path ends at the quote not doubled.
            std::string path;
            for (at = 1; at < line.size(); ++at) {
                if (line[at] != '"') {
                    path += line[at];
                } else if (at + 1 < line.size() && line[at + 1] == '"') {
                    path += '"';
                    ++at;
                } else {
                    break;
                }
            }
            // `at` reaches the end only when no undoubled closing quote was found.
            if (at >= line.size()) throw RunError(where + ": the quoted path has no closing quote");
            ff.paths.push_back(path);
            // Step past the closing quote, so `at` lands on the following comma; anything else
            // there is caught at the malformed-path check.
            ++at;
        } else {
            // An unquoted path runs to the first comma. On a line with no comma `at` is npos, the
            // loop never runs and the row is rejected for having no features.
            at = line.find(',');
            ff.paths.push_back(line.substr(0, at));
        }
        // The path is column 1, so the first feature is reported as column 2.
        std::size_t column = 1;
        // The store size before this row, used to count how many values the row added.
        const std::size_t before = ff.x.values.size();
        while (at < line.size() && line[at] == ',') {
            ++column;
            // strtod starts just past the comma. It skips leading whitespace, so " 1.5" is
            // accepted.
            const char* start = line.c_str() + at + 1;
            char* end = nullptr;
            const double v = std::strtod(start, &end);
            const std::size_t next = line.find(',', at + 1);
            // The raw field text, cut out only for error messages.
            const std::string text = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            // The number must consume something and stop exactly at a comma or the end of the
            // line. An empty field (",,") or "1.5x" is rejected here.
            if (end == start || (*end != ',' && *end != '\0')) {
                throw RunError(where + ": column " + std::to_string(column) + " is not a number: '" + text + "'");
            }
            // strtod accepts "nan" and "inf" spellings; these are refused.
            if (!std::isfinite(v)) {
                throw RunError(where + ": column " + std::to_string(column) + " is NaN or infinity: '" + text + "'");
            }
            // Only matters when Value is float: a finite double such as 1e40 becomes infinity when
            // narrowed. For double rows the previous check has already caught every non-finite
            // value.
            if (!std::isfinite(static_cast<Value>(v))) {
                throw RunError(where + ": column " + std::to_string(column) + " is too large: '" + text + "'");
            }
            ff.x.values.push_back(static_cast<Value>(v));
            // `at` moves to where strtod stopped: a comma continues the loop, the end of the line
            // stops it.
            at = static_cast<std::size_t>(end - line.c_str());
        }
        // Reached when something other than a comma follows a closing quote, e.g. "a"x,1.
        if (at < line.size()) throw RunError(where + ": the path field is malformed");
        const std::size_t count = ff.x.values.size() - before;
        if (count == 0) throw RunError(where + ": expected a file name and its features");
        // The first data row fixes the width that every later row must have.
        if (ff.x.rows == 0) {
            ff.x.cols = count;
            firstRowLine = lineNo;
            // Rows are alike in length: size the store once from the file's
            // size, so a large file is not copied as it grows.
            std::error_code ec;
            const auto bytes = fs::file_size(path, ec);
            // Estimates the total values from the file size. For a 1,000,000-byte file whose first
            // line is 100 bytes with 8 features: (10000 + 1) x 8 x 11 / 10 = 88008 values, a 10%
            // margin over the guess. If the file size cannot be read, no reservation is made.
            if (!ec && !line.empty()) ff.x.values.reserve((bytes / line.size() + 1) * count * 11 / 10);
        } else if (count != ff.x.cols) {
            throw RunError(where + ": " + std::to_string(count) + " features where line " +
                           std::to_string(firstRowLine) + " has " + std::to_string(ff.x.cols));
        }
        ++ff.x.rows;
    }
    // bad() separates a real read error from the normal end of file that ends the loop.
    if (in.bad()) throw RunError(path + ": read failed");
    // A file holding only comments or blank lines has no rows.
    if (ff.x.rows == 0) throw RunError(path + ": no feature rows (an empty file?)");
    return ff;
}

// The double-precision reader, used by classify and cv and by RBF training.
FeatureFile readFeatures(const std::string& path) { return readFeaturesAs<QxFeatureRows>(path); }

// ---- labels ------------------------------------------------------------------

bool isInteger(const std::string& text) {
    // strtol in base 10 must consume the whole text: "12" and "-3" pass, "12a" and "" fail.
    // Leading whitespace is skipped, so " 7" passes. A value out of long's range still passes,
    // because the digits are consumed.
    char* end = nullptr;
    std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// Class names in class-number order: numerically when every name is a number.
std::vector<std::string> classOrder(std::vector<std::string> names) {
    // Sorting then removing duplicates yields the distinct names in lexicographic order.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // When every name is an integer, they are re-sorted by value, so {"10","2","1"} becomes 1, 2,
    // 10 rather than 1, 10, 2.
    if (std::all_of(names.begin(), names.end(), isInteger)) {
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return std::atol(a.c_str()) < std::atol(b.c_str()); });
    }
    return names;
}

// Feature rows together with their classes. classOf holds one entry per kept row: that row's index
// into names.
template <typename Rows>
struct LabelledOf {
    FeatureFileOf<Rows> features;
    std::vector<std::string> names;  // class names in class-number order
    std::vector<int32_t> classOf;
};

// Labels every feature row, by exact path, else by base name when one
// labelled file has it. Rows without a label are an error naming them, or
// (skip) are dropped and counted on standard error.
template <typename Rows>
LabelledOf<Rows> labelFeatures(FeatureFileOf<Rows> ff, const std::string& labelsPath, bool skip,
                               const std::string& verb) {
    // readCsv fills `lines` with each record's source line, used for error positions.
    std::vector<int> lines;
    const auto csv = readCsv(labelsPath, &lines);
    std::map<std::string, std::string> byPath;
    std::map<std::string, std::vector<std::string>> byName;
    for (std::size_t r = 0; r < csv.size(); ++r) {
        const auto& f = csv[r];
        const std::string where = labelsPath + ":" + std::to_string(lines[r]);
        // A header of "file,label" or "path,label" is skipped, and only as the first record.
        if (r == 0 && f.size() == 2 && (f[0] == "file" || f[0] == "path") && f[1] == "label") continue;
        if (f.size() != 2 || f[0].empty() || f[1].empty()) throw RunError(where + ": expected FILE,LABEL");
        // The same exact path listed twice is an error, even when both give the same label.
        if (!byPath.emplace(f[0], f[1]).second) throw RunError(where + ": " + f[0] + " is listed twice");
        // Every label for a base name is kept, so a name shared by files in two folders is
        // recognised as ambiguous below.
        byName[fs::path(f[0]).filename().string()].push_back(f[1]);
    }
    if (byPath.empty()) throw RunError(labelsPath + ": no labels");
    LabelledOf<Rows> out;
    std::vector<std::string> labels, missing;
    std::vector<std::size_t> keep;
    for (std::size_t r = 0; r < ff.x.rows; ++r) {
        const std::string& file = ff.paths[r];
        const auto exact = byPath.find(file);
        if (exact != byPath.end()) {
            labels.push_back(exact->second);
            keep.push_back(r);
            continue;
        }
        const auto named = byName.find(fs::path(file).filename().string());
        // A base-name match is used only when exactly one labelled file has that name. With labels
        // for a/x.png and b/x.png, a row c/x.png stays unlabelled.
        if (named != byName.end() && named->second.size() == 1) {
            labels.push_back(named->second[0]);
            keep.push_back(r);
        } else {
            missing.push_back(file);
        }
    }
    if (!missing.empty() && !skip) {
        std::string list;
        // Up to five unlabelled paths are named, then ", ..." when there are more.
        for (std::size_t i = 0; i < missing.size() && i < 5; ++i) list += (i ? ", " : "") + missing[i];
        if (missing.size() > 5) list += ", ...";
        throw RunError(labelsPath + ": no label for " + std::to_string(missing.size()) + " feature rows (" + list +
                       "); label them or give --skip-unlabelled");
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "qxfolio %s: skipped %zu rows without a label\n", verb.c_str(), missing.size());
        // Rebuilds the features from the kept rows in their original order. keep and labels were
        // filled in step, so row r of the result pairs with labels[r].
        FeatureFileOf<Rows> kept;
        kept.settings = ff.settings;
        kept.x.cols = ff.x.cols;
        for (const std::size_t r : keep) {
            kept.paths.push_back(ff.paths[r]);
            kept.x.values.insert(kept.x.values.end(), ff.x.qxRow(r), ff.x.qxRow(r) + ff.x.cols);
        }
        kept.x.rows = keep.size();
        ff = std::move(kept);
    }
    if (ff.x.rows == 0) throw RunError(labelsPath + ": no feature row has a label");
    // Classes are numbered from the labels that rows actually use, not from every entry in the
    // labels file.
    out.names = classOrder(labels);
    std::map<std::string, int32_t> number;
    for (std::size_t k = 0; k < out.names.size(); ++k) number[out.names[k]] = static_cast<int32_t>(k);
    for (const std::string& l : labels) out.classOf.push_back(number[l]);
    out.features = std::move(ff);
    // Checked after numbering, on the labels that survived skipping.
    if (out.names.size() < 2) throw RunError(labelsPath + ": the rows have only one class; two or more are needed");
    return out;
}

using Labelled = LabelledOf<QxFeatureRows>;

// positional[0] is the features file. Rows picks double or float storage; cv and the RBF path use
// the double default.
template <typename Rows = QxFeatureRows>
LabelledOf<Rows> readLabelled(const Args& args, const std::string& verb) {
    if (!args.has("--labels")) throw UsageError("--labels LABELS.csv is required");
    return labelFeatures(readFeaturesAs<Rows>(args.positional[0]), args.text("--labels"), args.has("--skip-unlabelled"),
                         verb);
}

// ---- the grid ------------------------------------------------------------------

// One positive number (or 2^k) of option `name`; `scale` (gamma) gives 0.
double parseOne(const Args& args, const std::string& name, const std::string& fallback) {
    const std::string text = args.text(name, fallback);
    // Only --gamma accepts "scale"; it returns 0.0, and runTrain passes "scale" as gamma's
    // fallback.
    if (name == "--gamma" && text == "scale") return 0.0;
    std::vector<double> v;
    try {
        // qxParseGridList parses a comma-separated list. A list of more than one value is refused
        // here because only --search searches a grid.
        v = qxParseGridList(text, name);
    } catch (const QxException& e) {
        throw UsageError(e.what());
    }
    if (v.size() != 1) throw UsageError(name + " takes one value without --search");
    return v[0];
}

// An absent option gives the caller's default list; a parse error becomes a usage error.
std::vector<double> gridList(const Args& args, const std::string& name, std::vector<double> fallback) {
    if (!args.has(name)) return fallback;
    try {
        return qxParseGridList(args.text(name), name);
    } catch (const QxException& e) {
        throw UsageError(e.what());
    }
}

// folds is kept beside the result for the printed summary and for the number of fold columns in
// the CSV.
struct Grid {
    QxGridResult result;
    int32_t folds = 0;
};

// Reads --folds (2..1000, default 5), --seed (default 1) and --jobs, assigns every row to a
// stratified fold, then evaluates every (C, gamma) pair on those folds. A failed fold assignment
// is reported against the features file.
Grid runGrid(const Labelled& data, const Args& args, const QxTrainOptions& base) {
    Grid g;
    g.folds = static_cast<int32_t>(args.integer("--folds", 5, 2, 1000));
    const auto seed = static_cast<uint32_t>(args.integer("--seed", 1, 0, UINT32_MAX));
    const auto jobs = static_cast<int32_t>(args.integer("--jobs", defaultJobs(), 1, 1024));
    const std::vector<double> Cs = gridList(args, "--C", qxDefaultCs());
    const std::vector<double> gammas = gridList(args, "--gamma", qxDefaultGammas());
    std::vector<int32_t> foldOf;
    try {
        foldOf = qxStratifiedFolds(data.classOf, data.names, g.folds, seed);
    } catch (const QxException& e) {
        throw RunError(args.positional[0] + ": " + e.what());
    }
    g.result = qxGridSearch(data.features.x, data.classOf, data.names, foldOf, Cs, gammas, base, jobs);
    return g;
}

// cv prints the full table; train with --search prints only the best line. result.best indexes
// points.
void printGrid(const Grid& g, bool table) {
    if (table) {
        std::printf("C\tgamma\taccuracy\tspread\n");
        for (const QxGridPoint& p : g.result.points) std::printf("%g\t%g\t%.4f\t%.4f\n", p.C, p.gamma, p.mean, p.spread);
    }
    const QxGridPoint& b = g.result.points[g.result.best];
    std::printf("best\tC=%g\tgamma=%g\taccuracy=%.4f\tspread=%.4f\t(%d folds)\n", b.C, b.gamma, b.mean, b.spread, g.folds);
}

// %.17g writes each double with enough digits to read back exactly. Each row carries its
// p.foldAccuracy values after a header that has one column per fold.
void writeGridCsv(const Grid& g, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw RunError(path + ": cannot create: " + std::strerror(errno));
    std::fprintf(f, "C,gamma,mean_accuracy,spread");
    for (int32_t k = 0; k < g.folds; ++k) std::fprintf(f, ",fold%d", k + 1);
    std::fprintf(f, "\n");
    for (const QxGridPoint& p : g.result.points) {
        std::fprintf(f, "%.17g,%.17g,%.17g,%.17g", p.C, p.gamma, p.mean, p.spread);
        for (const double a : p.foldAccuracy) std::fprintf(f, ",%.17g", a);
        std::fprintf(f, "\n");
    }
    // The error flag is read before fclose releases the stream. fclose is checked as well, because
    // buffered data is written out at close.
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) throw RunError(path + ": write failed");
}

// ---- train -------------------------------------------------------------------

template <typename Rows>
int trainOn(const Args& args, LabelledOf<Rows> data, QxTrainOptions options);

int runTrain(const Args& args) {
    if (!args.has("--out")) throw UsageError("-o MODEL is required");
    // Kernel conflicts are rejected before any file is read, so a bad command line fails fast.
    if (args.has("--linear") && (args.has("--gamma") || args.has("--probability"))) {
        throw UsageError("--gamma and --probability belong to the RBF kernel, not --linear");
    }
    if (args.has("--linear") && args.has("--search")) throw UsageError("--search tunes the RBF kernel; it does not take --linear");
    QxTrainOptions options;
    options.kernel = args.has("--linear") ? "linear" : "rbf";
    options.scale = !args.has("--no-scale");
    options.probability = args.has("--probability");
    // Without --search, C defaults to 1 and gamma to "scale" (0.0). With --search both are set
    // later from the grid in trainOn.
    if (!args.has("--search")) {
        options.C = parseOne(args, "--C", "1");
        options.gamma = parseOne(args, "--gamma", "scale");
    }
    options.jobs = static_cast<int32_t>(args.integer("--jobs", defaultJobs(), 1, 1024));
    // The linear kernel is for sets of a million rows: read them as floats.
    if (options.kernel == "linear") return trainOn(args, readLabelled<QxLinearRows>(args, "train"), options);
    return trainOn(args, readLabelled(args, "train"), options);
}

// The fit overload is picked by the row type trainOn was instantiated with.
QxClassModel fit(Labelled& data, const QxTrainOptions& options) {
    return QxClassModel::qxTrain(data.features.x, data.classOf, data.names, options);
}

// Hands the rows over: they are scaled in place, not copied.
QxClassModel fit(LabelledOf<QxLinearRows>& data, const QxTrainOptions& options) {
    return QxClassModel::qxTrainLinear(std::move(data.features.x), data.classOf, data.names, options);
}

// Settings precedence: the matrix's own "# lbp" line wins. Feature options given on the command
// line must name the same settings. Failing both, the options or lbp's defaults (size 256) apply.
template <typename Rows>
int trainOn(const Args& args, LabelledOf<Rows> data, QxTrainOptions options) {
    const std::string& matrix = args.positional[0];
    QxLBPSettings settings = recipeFromOptions(args);
    if (!data.features.settings.empty()) {
        const QxLBPSettings made = parseRecipe(data.features.settings, matrix);
        // Settings are compared by their canonical lines, so two spellings of the same settings do
        // not conflict.
        if (recipeOptionsGiven(args) && made.qxToLine() != settings.qxToLine()) {
            throw UsageError("the matrix was made with 'lbp " + made.qxToLine() + "'; the feature options say '" +
                             settings.qxToLine() + "'");
        }
        settings = made;
    }
    std::string features = "lbp " + settings.qxToLine();
    if (data.features.x.cols != settings.qxFeatureLength()) {
        const std::string what = matrix + ": " + std::to_string(data.features.x.cols) + " features per row, where '" +
                                 features + "' makes " + std::to_string(settings.qxFeatureLength());
        // The mismatch is an error when the matrix or the options named the settings. Otherwise
        // the CSV is taken as features made elsewhere.
        if (!data.features.settings.empty() || recipeOptionsGiven(args)) throw RunError(what);
        // Features from elsewhere: the model can label feature rows, not images.
        std::fprintf(stderr, "qxfolio train: note: %s; the model will classify feature files only\n", what.c_str());
        // "none" makes classify refuse images later, since it needs a model line starting with
        // "lbp ".
        features = "none";
    }
    // The grid search compiles only for double rows. runTrain already rejects --search together
    // with --linear.
    if constexpr (std::is_same_v<Rows, QxFeatureRows>) {
        if (args.has("--search")) {
            const Grid g = runGrid(data, args, options);
            printGrid(g, false);
            options.C = g.result.points[g.result.best].C;
            options.gamma = g.result.points[g.result.best].gamma;
        }
    }
    // The row count is taken before fit, because the linear overload moves the rows away.
    const std::size_t rows = data.features.x.rows;
    QxClassModel model = fit(data, options);
    model.qxSetFeatures(features);
    // The model records "integer" labels only when every class name passes isInteger.
    model.qxSetLabelKind(std::all_of(data.names.begin(), data.names.end(), isInteger) ? "integer" : "text");
    model.qxSave(args.text("--out"));
    std::printf("trained %s: %zu rows, %zu classes, C=%g", options.kernel.c_str(), rows,
                data.names.size(), model.qxC());
    // Only the RBF kernel has a gamma to report.
    if (options.kernel == "rbf") std::printf(", gamma=%g", model.qxGamma());
    std::printf(" -> %s\n", args.text("--out").c_str());
    return 0;
}

// ---- cv ----------------------------------------------------------------------

int runCv(const Args& args) {
    // cv always evaluates the RBF grid. Only --no-scale changes the base options.
    QxTrainOptions options;
    options.scale = !args.has("--no-scale");
    const Labelled data = readLabelled(args, "cv");
    const Grid g = runGrid(data, args, options);
    printGrid(g, true);
    if (args.has("--out")) writeGridCsv(g, args.text("--out"));
    return 0;
}

// ---- classify ------------------------------------------------------------------

bool hasImageExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    // The extension is tested without its dot; a path with no extension, or only ".", is not an
    // image.
    if (ext.size() < 2) return false;
    ext.erase(0, 1);
    // An extension counts as an image when any handler registered with the factory supports it.
    for (const QxBaseImage* handler : QxImageFactory::qxGetInstance()->qxGetImageObjects()) {
        if (handler->qxSupportExtension(ext)) return true;
    }
    return false;
}

bool isCsv(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The comparison ignores case, so "DATA.CSV" counts as a CSV.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".csv";
}

// One argument (image, folder or @list) into `files`; a missing one is
// reported and counted.
void collect(const std::string& arg, bool fromList, std::vector<std::string>& files, int& failures) {
    // '@' introduces a list only for a top-level argument. A line inside a list that starts with
    // '@' is taken as a path, and "@" alone is a path too.
    if (!fromList && arg.size() > 1 && arg[0] == '@') {
        std::ifstream list(arg.substr(1));
        if (!list) {
            std::fprintf(stderr, "qxfolio classify: %s: cannot read the list\n", arg.substr(1).c_str());
            ++failures;
            return;
        }
        for (std::string line; std::getline(list, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Inside a list, blank lines and lines starting with '#' are skipped.
            if (!line.empty() && line[0] != '#') collect(line, true, files, failures);
        }
        return;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
        // Folders are walked recursively for regular files with an image extension, and unreadable
        // subfolders are skipped. Any other error ends the walk, keeps the files found so far and
        // counts one failure.
        const auto options = fs::directory_options::skip_permission_denied;
        for (auto it = fs::recursive_directory_iterator(arg, options, ec); !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_regular_file(ec) && hasImageExtension(it->path())) files.push_back(it->path().string());
        }
        if (ec) {
            std::fprintf(stderr, "qxfolio classify: %s: %s\n", arg.c_str(), ec.message().c_str());
            ++failures;
        }
        return;
    }
    // A non-folder argument only has to exist; its extension is not checked here, so an unreadable
    // file is reported when its features are made.
    if (!fs::exists(arg, ec)) {
        std::fprintf(stderr, "qxfolio classify: %s: no such file or folder\n", arg.c_str());
        ++failures;
        return;
    }
    // The file is added as given; sorting and removing duplicates happen in runClassify.
    files.push_back(arg);
}

std::pair<int32_t, int32_t> parseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw UsageError("--shard must be I/N, not '" + text + "'");
    // N is parsed first because the valid range of I (0..N-1) depends on it: "2/3" gives index 2
    // of 3, while "3/3" is refused.
    const auto count = static_cast<int32_t>(parseInteger(text.substr(slash + 1), "--shard N", 1, 1 << 30));
    const auto index = static_cast<int32_t>(parseInteger(text.substr(0, slash), "--shard I", 0, count - 1));
    return {index, count};
}

// The predictions file: "path,label" (and a column per score) then a row
// per input.
class PredictionWriter {
public:
    // An empty path means standard output; the member path then reads "standard output" for
    // messages. The header is written as soon as the writer exists.
    PredictionWriter(const std::string& path, const QxClassModel& model, bool scores)
        : path(path.empty() ? "standard output" : path), model(model), scores(scores) {
        file = path.empty() ? stdout : std::fopen(path.c_str(), "w");
        if (file == nullptr) throw RunError(path + ": cannot create: " + std::strerror(errno));
        std::string head = "path,label";
        if (scores) {
            // One header column per score name, quoted by csvField when needed.
            for (const std::string& n : model.qxScoreNames()) head += "," + csvField(n);
        }
        std::fprintf(file, "%s\n", head.c_str());
    }
    ~PredictionWriter() {
        // Closes the file unchecked when an exception skips close(). Standard output is never
        // closed.
        if (file != nullptr && file != stdout) std::fclose(file);
    }
    PredictionWriter(const PredictionWriter&) = delete;
    PredictionWriter& operator=(const PredictionWriter&) = delete;

    void row(const std::string& input, const double* features) {
        // qxScores fills values and returns the chosen class index. values is reused across rows.
        const int32_t k = model.qxScores(features, values);
        std::string line = csvField(input) + "," + csvField(model.qxClassNames()[k]);
        if (scores) {
            char buf[40];
            for (const double v : values) {
                // Scores are written with nine significant digits; 40 bytes comfortably holds one
                // such field.
                std::snprintf(buf, sizeof buf, ",%.9g", v);
                line += buf;
            }
        }
        line += '\n';
        // Each row goes out in a single fwrite.
        std::fwrite(line.data(), 1, line.size(), file);
    }
    void close() {
        // Flushing before the error check makes buffered rows count, so a full disk is reported
        // even for standard output.
        bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
        if (file != stdout) {
            ok = std::fclose(file) == 0 && ok;
            // Cleared so the destructor does not close the file a second time.
            file = nullptr;
        }
        if (!ok) throw RunError(path + ": write failed");
    }

private:
    std::string path;
    const QxClassModel& model;
    bool scores;
    std::FILE* file = nullptr;
    std::vector<double> values;
};

// Feature CSVs after the model. A file with its own "# lbp" line must match the model's line in
// canonical spelling; one without is checked only for width. --shard selects rows within each
// file, by row index.
int classifyCsvs(const Args& args, const QxClassModel& model, PredictionWriter& out) {
    const std::string modelLine = model.qxFeatures();
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& path = args.positional[i];
        FeatureFile ff = readFeatures(path);
        if (!ff.settings.empty() && modelLine != "lbp " + parseRecipe(ff.settings, path).qxToLine()) {
            throw RunError(path + ": features made with 'lbp " + ff.settings + "', the model wants '" + modelLine + "'");
        }
        try {
            model.qxCheckFeatureLength(ff.x.cols, path);
        } catch (const QxException& e) {
            throw RunError(e.what());
        }
        std::vector<std::size_t> rows(ff.x.rows);
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
        if (args.has("--shard")) {
            const auto [index, count] = parseShard(args.text("--shard"));
            rows = QxLBPBatch::qxShard(rows.size(), index, count);
        }
        // Rows go out in file order, one prediction each.
        for (const std::size_t r : rows) out.row(ff.paths[r], ff.x.qxRow(r));
    }
    return 0;
}

int runClassify(const Args& args) {
    if (args.positional.size() < 2) throw UsageError("missing arguments");
    const auto jobs = static_cast<int32_t>(args.integer("--jobs", defaultJobs(), 1, 1024));
    // --shard is validated up front, so a bad value fails before the model is loaded or the output
    // is created.
    if (args.has("--shard")) parseShard(args.text("--shard"));
    const QxClassModel model = QxClassModel::qxLoad(args.positional[0]);
    // The first input decides the mode; every other input must be of the same kind.
    const bool csv = isCsv(args.positional[1]);
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        if (isCsv(args.positional[i]) != csv) throw UsageError("give feature CSV files or images, not both");
    }
    PredictionWriter out(args.text("--out"), model, args.has("--scores"));
    if (csv) {
        classifyCsvs(args, model, out);
        out.close();
        return 0;
    }

    const std::string& line = model.qxFeatures();
    // A model trained on features from elsewhere ("none") cannot make features from images.
    if (line.rfind("lbp ", 0) != 0) {
        throw RunError(args.positional[0] + ": the model does not say how its features are made ('" + line +
                       "'); classify a feature CSV instead");
    }
    // substr(4) drops the "lbp " prefix.
    const QxLBPSettings settings = parseRecipe(line.substr(4), args.positional[0]);
    try {
        // The model must accept the feature length these settings produce.
        model.qxCheckFeatureLength(settings.qxFeatureLength(), args.positional[0]);
    } catch (const QxException& e) {
        throw RunError(e.what());
    }
    int failures = 0;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.positional.size(); ++i) collect(args.positional[i], false, files, failures);
    // Sorting and removing duplicates classify a file named by two arguments only once, and make
    // the output and the shards independent of argument order.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    if (args.has("--shard")) {
        const auto [index, count] = parseShard(args.text("--shard"));
        std::vector<std::string> part;
        for (const std::size_t i : QxLBPBatch::qxShard(files.size(), index, count)) part.push_back(files[i]);
        files.swap(part);
    }
    // A reused buffer that holds the basic histogram converted to doubles.
    std::vector<double> counts;
    // deliver handles one file's result. A failed file, or a failed row write, is reported and
    // counted while the other files carry on.
    const auto deliver = [&](std::size_t i, QxLBPResult& result) {
        if (!result.qxOk()) {
            std::fprintf(stderr, "qxfolio classify: %s: %s\n", files[i].c_str(), result.error.c_str());
            ++failures;
            return;
        }
        // The basic histogram arrives as integer counts and is copied into doubles; the other
        // methods already give double features.
        if (settings.qxIsBasic()) counts.assign(result.histogram.begin(), result.histogram.end());
        try {
            out.row(files[i], settings.qxIsBasic() ? counts.data() : result.features.data());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qxfolio classify: %s: %s\n", files[i].c_str(), e.what());
            ++failures;
        }
    };
    // The basic histogram takes lbp's own integer road, the others the settings road.
    if (settings.qxIsBasic()) {
        QxLBPBatch::qxRun(files, settings.size, jobs, deliver);
    } else {
        QxLBPBatch::qxRun(files, settings, jobs, deliver);
    }
    out.close();
    // The exit status is 1 only after all other rows have been written and the output closed.
    if (failures > 0) {
        std::fprintf(stderr, "qxfolio classify: %d failed, %zu files classified\n", failures, files.size());
        return 1;
    }
    return 0;
}

// Appends the LBP feature options to a verb's own options.
std::vector<Option> withRecipe(std::vector<Option> options) {
    for (const Option& o : recipeOptions()) options.push_back(o);
    return options;
}

}  // namespace

// Registers train, classify and cv. The labels, folds, seed, jobs, skip and noScale options are
// defined once and shared by the verbs that take them.
void addClassifyCommands(std::vector<Command>& table) {
    const Option labels{"--labels", "", "FILE", "CSV of FILE,LABEL, the file svm-inputs reads; required"};
    const Option folds{"--folds", "", "K", "stratified folds of the cross-validation (default 5)"};
    const Option seed{"--seed", "", "S", "seed of the folds (default 1); the same seed gives the same folds anywhere"};
    const Option jobs{"--jobs", "-j", "N", "worker threads (default: the number of cores)"};
    const Option skip{"--skip-unlabelled", "", "", "drop feature rows without a label (counted on standard error)"};
    const Option noScale{"--no-scale", "", "", "keep the features as they are (default: each mapped to 0..1)"};
    table.push_back(
        {"train", "FEATURES.csv",
         "Train a classifier on an lbp --matrix file and labels, and save it as one model file.",
         withRecipe({labels,
                     {"--out", "-o", "MODEL", "the model file to write; required"},
                     {"--C", "", "C", "penalty of misclassified rows (default 1; with --search: a list)"},
                     {"--gamma", "", "G", "RBF kernel width, a number, 2^k or 'scale' (default: scale; with --search: a list)"},
                     noScale,
                     {"--search", "", "", "choose C and gamma by the cross-validated grid of 'cv', then train on all rows"},
                     folds, seed,
                     {"--linear", "", "", "a linear SVM for sets too large for the RBF kernel (rows held as floats)"},
                     {"--probability", "", "", "RBF: also fit class probabilities (classify --scores shows them)"},
                     skip, jobs}),
         1, 1, runTrain,
         "FEATURES rows are matched to labels by path, else by file name. 'scale' is\n"
         "1 / (features x variance of the scaled rows). The model records how the features\n"
         "are made: from the matrix file's '# lbp' line, else from the lbp options given here\n"
         "(--size, --method and the others), else lbp's defaults."});
    // Classify takes a model and one or more inputs; --shard splits the sorted input list across
    // runs.
    table.push_back(
        {"classify", "MODEL INPUT...",
         "Label images, folders, @LIST files or feature CSV files with a trained model.",
         {jobs,
          {"--shard", "", "I/N", "take every N-th input of the sorted list from the I-th (I = 0..N-1)"},
          {"--out", "-o", "FILE", "write the predictions there (default: standard output)"},
          {"--scores", "", "", "add the decision value of every class pair (or class probabilities)"}},
         2, -1, runClassify,
         "Images get features exactly as the model says, on every core; the output is in\n"
         "input order and the same for any -j. Output: a line 'path,label' (with --scores,\n"
         "a column per score), then one row per input. A file that fails is reported and the\n"
         "rest go on; the exit status is then 1."});
    // cv shares the grid code with train --search and adds a per-fold CSV via --out.
    table.push_back(
        {"cv", "FEATURES.csv",
         "Cross-validated accuracy of an RBF classifier over a (C, gamma) grid, on every core.",
         {labels, folds, seed,
          {"--C", "", "LIST", "C values, comma-separated, each a number or 2^k (default 2^-5,2^-3,...,2^15)"},
          {"--gamma", "", "LIST", "gamma values, the same way (default 2^-15,2^-13,...,2^3)"},
          {"--out", "", "FILE.csv", "also write the whole grid with every fold's accuracy"},
          noScale, skip, jobs},
         1, 1, runCv,
         "Every (fold, C, gamma) trains on its own, scaled on its training folds alone, so\n"
         "the result is the same for any -j, and each fold's predictions are those of\n"
         "'train' on the other folds and 'classify' on it. The best pair has the highest\n"
         "mean accuracy (the first in grid order on a tie)."});
}

}  // namespace qxcli
