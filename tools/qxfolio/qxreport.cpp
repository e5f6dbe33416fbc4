// Gathering an evaluation for `qxfolio report`: svmeval's table and the
// files svm-inputs leaves beside it, or classify's predictions with the true
// labels; the metrics and the text form.
#include "tools/qxfolio/qxreport.h"

#include <libsvm/svm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <memory>
#include <sstream>

#include "tools/qxfolio/qxcli.h"
#include "tools/qxfolio/qxcsv.h"

namespace qxcli {
namespace fs = std::filesystem;

namespace {

// NaN marks a share with no value, such as the row of a class without test pages. printValue shows
// it as "-", and computeMetrics skips it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// strtol skips leading whitespace and accepts a sign, and the whole text must be consumed. For
// example, "+3" and " 3" pass, while "3a" and "" fail.
bool isInteger(const std::string& text) {
    char* end = nullptr;
    std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// ---- the files svm-inputs and svmeval leave ----------------------------------

std::vector<std::vector<double>> readTable(const std::string& path) {
    // Each non-blank line becomes one row of numbers separated by whitespace, and every row must
    // hold as many numbers as there are rows. strtod also accepts words such as "nan", which later
    // count as missing values. The square check loops over no rows for an empty file, so the empty
    // check after it still reports that case.
    std::ifstream in(path);
    if (!in) throw RunError(path + ": cannot read");
    std::vector<std::vector<double>> table;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<double> row;
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            const double v = std::strtod(word.c_str(), &end);
            if (*end != '\0') throw RunError(path + ": not a number: '" + word + "'");
            row.push_back(v);
        }
        if (!row.empty()) table.push_back(std::move(row));
    }
    for (const auto& row : table) {
        if (row.size() != table.size()) throw RunError(path + ": the table is not square");
    }
    if (table.empty()) throw RunError(path + ": empty table");
    return table;
}

// "K<TAB>name" lines; classes not listed keep an empty name.
std::vector<std::string> readNames(const std::string& path, std::size_t classes, bool required) {
    // The vector has one entry per class, and a line whose number lies outside 1..classes is
    // ignored. A repeated number keeps the last name given. Reading stops at the first line whose
    // first word is not a number. An optional file that cannot be opened leaves every name empty,
    // and Evaluation::label then prints the class number instead.
    std::vector<std::string> names(classes);
    std::ifstream in(path);
    if (!in) {
        if (required) throw RunError(path + ": cannot read");
        return names;
    }
    long k;
    std::string name;
    while (in >> k && std::getline(in >> std::ws, name)) {
        if (k >= 1 && static_cast<std::size_t>(k) <= classes) names[k - 1] = name;
    }
    return names;
}

// Whitespace-separated integers (class.txt, training.txt); a word that is not
// one is an error naming the file.
std::vector<long> readIntegers(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw RunError(path.string() + ": cannot read");
    std::vector<long> values;
    for (std::string word; in >> word;) {
        if (!isInteger(word)) throw RunError(path.string() + ": not an integer: '" + word + "'");
        values.push_back(std::strtol(word.c_str(), nullptr, 10));
    }
    return values;
}

struct Split {
    std::vector<long> labels;     // class.txt, 1-based
    std::vector<int64_t> tests;   // the rows not trained on, ascending
};

// The test rows as svmeval takes them: every row not listed in training.txt.
Split readSplit(const fs::path& dir) {
    // training.txt is a count m followed by m 0-based row numbers into class.txt. For example,
    // five labels and "3 0 2 4" leave the test rows {1, 3}. The count must match the list exactly,
    // and every row number must index a label. A row that is listed twice is simply marked trained
    // twice.
    Split s;
    s.labels = readIntegers(dir / "class.txt");
    const std::vector<long> training = readIntegers(dir / "training.txt");
    if (training.empty()) throw RunError((dir / "training.txt").string() + ": empty");
    const long m = training[0];
    if (m < 0 || static_cast<std::size_t>(m) != training.size() - 1) {
        throw RunError((dir / "training.txt").string() + ": announces " + std::to_string(m) + " rows but lists " +
                       std::to_string(training.size() - 1));
    }
    std::vector<char> trained(s.labels.size(), 0);
    for (std::size_t i = 1; i < training.size(); ++i) {
        const long r = training[i];
        if (r < 0 || static_cast<std::size_t>(r) >= s.labels.size()) {
            throw RunError((dir / "training.txt").string() + ": row " + std::to_string(r) + " is outside 0.." +
                           std::to_string(static_cast<long>(s.labels.size()) - 1));
        }
        trained[r] = 1;
    }
    for (std::size_t r = 0; r < s.labels.size(); ++r) {
        if (!trained[r]) s.tests.push_back(static_cast<int64_t>(r));
    }
    return s;
}

// The counts behind a table of shares, given the test pages per class: each
// share is the count over the class's pages, printed with four decimals. An
// empty result when they do not fit (another run's files, or too many pages
// for four decimals to tell the counts apart).
std::vector<std::vector<int64_t>> countsFromShares(const std::vector<std::vector<double>>& shares,
                                                   const std::vector<int64_t>& perClass) {
    // Each share is multiplied by the class's test-page count, rounded, and checked against the
    // share within half of the last printed decimal. For example, n = 3 with shares 0.6667 0.3333
    // 0 gives counts 2 1 0, and |2/3 - 0.6667| is about 0.00003. Each row must add up to n. A
    // class without test pages must show a non-finite first share. The 1e-9 absorbs floating-point
    // error in the comparison.
    const std::size_t k = shares.size();
    std::vector<std::vector<int64_t>> counts(k, std::vector<int64_t>(k, 0));
    for (std::size_t i = 0; i < k; ++i) {
        const int64_t n = perClass[i];
        if (n == 0) {
            if (std::isfinite(shares[i][0])) return {};
            continue;
        }
        if (n >= 5000) return {};
        int64_t sum = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const double v = shares[i][j];
            if (!std::isfinite(v)) return {};
            counts[i][j] = std::llround(v * static_cast<double>(n));
            if (std::fabs(static_cast<double>(counts[i][j]) / static_cast<double>(n) - v) > 0.00005 + 1e-9) return {};
            sum += counts[i][j];
        }
        if (sum != n) return {};
    }
    return counts;
}

// data.txt as svm-inputs writes it: "n F" then n x F numbers.
std::vector<std::vector<double>> readData(const fs::path& path) {
    // Both counts must be positive integers. The values then fill rows of F in order, each one
    // finite. The first value beyond n x F, or a short or partial final row, is an error. The
    // reserve is capped at 65536 so that a large announced F does not allocate memory up front.
    std::ifstream in(path);
    if (!in) throw RunError(path.string() + ": cannot read");
    std::string word;
    long n = 0, f = 0;
    if (!(in >> word) || !isInteger(word) || (n = std::strtol(word.c_str(), nullptr, 10)) <= 0 || !(in >> word) ||
        !isInteger(word) || (f = std::strtol(word.c_str(), nullptr, 10)) <= 0) {
        throw RunError(path.string() + ": expected the row and feature counts first");
    }
    std::vector<std::vector<double>> rows;
    std::vector<double> row;
    row.reserve(static_cast<std::size_t>(std::min<long>(f, 1 << 16)));
    while (in >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (*end != '\0' || !std::isfinite(v)) throw RunError(path.string() + ": not a number: '" + word + "'");
        if (static_cast<long>(rows.size()) == n) throw RunError(path.string() + ": more values than announced");
        row.push_back(v);
        if (static_cast<long>(row.size()) == f) rows.push_back(std::move(row)), row.clear();
    }
    if (static_cast<long>(rows.size()) != n || !row.empty()) {
        throw RunError(path.string() + ": fewer values than the announced " + std::to_string(n) + " x " +
                       std::to_string(f));
    }
    return rows;
}

// test_paths.txt: "ROW<TAB>PATH" per test row.
std::vector<std::pair<int64_t, std::string>> readTestPaths(const fs::path& path) {
    // Blank lines are skipped but still counted, so the line number in an error matches the file.
    // Only the first tab splits the line, so a PATH may itself contain tabs. The PATH must not be
    // empty.
    std::ifstream in(path);
    if (!in) throw RunError(path.string() + ": cannot read");
    std::vector<std::pair<int64_t, std::string>> out;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 == line.size() || !isInteger(line.substr(0, tab))) {
            throw RunError(path.string() + ":" + std::to_string(lineNo) + ": expected ROW<TAB>PATH");
        }
        out.emplace_back(std::strtoll(line.c_str(), nullptr, 10), line.substr(tab + 1));
    }
    return out;
}

// libsvm's loader trusts the counts in a model's header (a class count
// that overflows its vote arrays, support-vector counts that do not add
// up), so the header is checked here first against what svmeval writes:
// a C-SVC with an RBF kernel, `classes` labels 1..K, per-class counts that
// sum to total_sv, and that many lines after "SV", each of index:value pairs.
void checkModel(const std::string& path, std::size_t classes) {
    std::ifstream in(path);
    if (!in) throw RunError(path + ": cannot read");
    const auto bad = [&](const std::string& why) { return RunError(path + ": not a model svmeval writes: " + why); };
    // The model is plain ASCII text. libsvm's loader ends a line at a NUL
    // byte and then takes a missing field for a number (a null pointer), and
    // the word checks below would see an empty word there: any other byte
    // refuses the file before either reads it.
    {
        // A second stream opened in binary mode reads the whole file for this check, so `in` is
        // still at the start for the header loop below.
        std::ifstream raw(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
        for (const char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 || u > 0x7e) && u != '\n' && u != '\r' && u != '\t') {
                throw bad("a byte that is not text (" + std::to_string(u) + ")");
            }
        }
    }
    // A value of -1 means the line has not been seen. The checks after the loop require nr_class
    // to equal the table size and rho to hold nr_class * (nr_class - 1) / 2 values: 4 classes need
    // 6.
    long nrClass = -1, totalSv = -1, rhoCount = -1;
    std::vector<long> labels, nrSv;
    std::set<std::string> keys;
    std::string line;
    bool svSeen = false;
    while (!svSeen && std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        std::vector<std::string> values;
        while (words >> word) values.push_back(word);
        // one() requires exactly one integer on the line, while list() appends every word and each
        // word must be an integer.
        const auto one = [&]() -> long {
            if (values.size() != 1 || !isInteger(values[0])) throw bad(key + " is not one integer");
            return std::strtol(values[0].c_str(), nullptr, 10);
        };
        const auto list = [&](std::vector<long>& out) {
            for (const std::string& v : values) {
                if (!isInteger(v)) throw bad(key + " holds '" + v + "'");
                out.push_back(std::strtol(v.c_str(), nullptr, 10));
            }
        };
        // libsvm allocates some fields (rho, label, nr_sv) anew on every
        // line that names them and loses the earlier block: each once.
        if (!keys.insert(key).second) throw bad("'" + key + "' given twice");
        // The value must be the single word given: "c_svc" and "rbf" are the only ones accepted.
        if (key == "svm_type") {
            if (values != std::vector<std::string>{"c_svc"}) throw bad("svm_type is not c_svc");
        } else if (key == "kernel_type") {
            if (values != std::vector<std::string>{"rbf"}) throw bad("kernel_type is not rbf");
        } else if (key == "nr_class") {
            nrClass = one();
        } else if (key == "total_sv") {
            totalSv = one();
        } else if (key == "label") {
            list(labels);
        } else if (key == "nr_sv") {
            list(nrSv);
        } else if (key == "SV") {
            svSeen = true;
        } else if (key == "gamma" || key == "rho" || key == "degree" || key == "coef0") {
            // libsvm reads these with fscanf, which stops inside a word such
            // as "1e-17rho" and takes the rest for the next line's name:
            // every value must be one whole number.
            for (const std::string& v : values) {
                char* end = nullptr;
                std::strtod(v.c_str(), &end);
                if (end == v.c_str() || *end != '\0') throw bad(key + " holds '" + v + "'");
            }
            if (key == "rho") rhoCount = static_cast<long>(values.size());
        } else {
            throw bad("unknown line '" + key + "'");
        }
    }
    // Taken together, with 3 classes and "nr_sv 4 5 6", total_sv must be 15, every label must lie
    // in 1..3, and exactly 15 support-vector lines must follow "SV".
    if (!svSeen) throw bad("no SV section");
    if (nrClass < 1 || static_cast<std::size_t>(nrClass) != classes) {
        throw bad("nr_class " + std::to_string(nrClass) + " where the table has " + std::to_string(classes));
    }
    if (labels.size() != classes || nrSv.size() != classes) throw bad("label or nr_sv does not list every class");
    if (rhoCount != nrClass * (nrClass - 1) / 2) throw bad("rho does not hold one value per pair of classes");
    long sum = 0;
    for (std::size_t k = 0; k < classes; ++k) {
        if (labels[k] < 1 || static_cast<std::size_t>(labels[k]) > classes) throw bad("a label outside 1..K");
        if (nrSv[k] < 0 || nrSv[k] > totalSv) throw bad("nr_sv outside 0..total_sv");
        sum += nrSv[k];
    }
    if (totalSv < 1 || sum != totalSv) throw bad("nr_sv does not add up to total_sv");
    // Each support vector: K - 1 coefficients, then index:value pairs. The
    // loader reads exactly total_sv lines and would take a blank one as
    // missing coefficients.
    long rows = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        long n = 0;
        bool pairs = true;
        while (words >> word) {
            char* end = nullptr;
            // The first nrClass - 1 words must parse completely as numbers (the coefficients).
            // Every later word must be a non-negative integer index, then ':', then a complete
            // number. For example, "3:0.5" passes, while "3" and "-1:2" are refused.
            if (n < nrClass - 1) {
                std::strtod(word.c_str(), &end);
            } else {
                const long index = std::strtol(word.c_str(), &end, 10);
                pairs = pairs && end != word.c_str() && *end == ':' && index >= 0;
                if (pairs) std::strtod(end + 1, &end);
            }
            if (!pairs || *end != '\0') throw bad("support vector " + std::to_string(rows + 1) + " holds '" + word + "'");
            ++n;
        }
        // Blank lines are allowed only at the end of the file. A non-blank line after a blank one
        // is reported as incomplete, as is a line holding fewer than nrClass - 1 words.
        if (n == 0) {
            ended = true;
            continue;
        }
        if (ended || n < nrClass - 1) {
            throw bad("support vector " + std::to_string(rows + 1) + " is incomplete");
        }
        ++rows;
    }
    if (rows != totalSv) throw bad(std::to_string(rows) + " support vectors where total_sv is " + std::to_string(totalSv));
}

// Lets unique_ptr release a model through libsvm's own function, which takes the address of the
// pointer.
struct ModelFree {
    void operator()(svm_model* m) const { svm_free_and_destroy_model(&m); }
};

}  // namespace

// checkModel runs before svm_load_model, so libsvm parses only files that passed the header and
// support-vector checks. Each row is sent as dense nodes with 0-based indices, zero values
// included, and ends with index -1. For example, {0.2, 0, 1.5} becomes (0,0.2) (1,0) (2,1.5) (-1).
// A prediction outside 1..classes is an error, not a class.
std::vector<long> predictRows(const std::string& modelPath, std::size_t classes,
                              const std::vector<std::vector<double>>& rows) {
    checkModel(modelPath, classes);
    std::unique_ptr<svm_model, ModelFree> model(svm_load_model(modelPath.c_str()));
    if (!model) throw RunError(modelPath + ": not a model libsvm can read");
    std::vector<long> out;
    std::vector<svm_node> nodes;
    for (const std::vector<double>& row : rows) {
        nodes.resize(row.size() + 1);
        for (std::size_t j = 0; j < row.size(); ++j) nodes[j] = {static_cast<int>(j), row[j]};
        nodes[row.size()] = {-1, 0.0};
        const long predicted = static_cast<long>(svm_predict(model.get(), nodes.data()));
        if (predicted < 1 || static_cast<std::size_t>(predicted) > classes) {
            throw RunError(modelPath + ": predicts class " + std::to_string(predicted) + ", outside 1.." +
                           std::to_string(classes));
        }
        out.push_back(predicted);
    }
    return out;
}

namespace {

// Each test row predicted with the saved model, the way svmeval predicted
// it: every feature a node, index j for column j.
std::vector<PageResult> predictTestRows(const fs::path& dir, const Split& split, std::size_t classes) {
    // data.txt must have one row per label in class.txt. test_paths.txt must list the split's test
    // rows in the same ascending order, so entry t pairs paths[t] with split.tests[t]. Any
    // difference means the files come from different runs.
    const auto data = readData(dir / "data.txt");
    if (data.size() != split.labels.size()) {
        throw RunError((dir / "data.txt").string() + ": " + std::to_string(data.size()) + " rows but class.txt has " +
                       std::to_string(split.labels.size()));
    }
    const auto paths = readTestPaths(dir / "test_paths.txt");
    if (paths.size() != split.tests.size()) {
        throw RunError((dir / "test_paths.txt").string() + ": " + std::to_string(paths.size()) +
                       " paths for " + std::to_string(split.tests.size()) + " test rows");
    }
    for (std::size_t t = 0; t < split.tests.size(); ++t) {
        if (paths[t].first != split.tests[t]) {
            throw RunError((dir / "test_paths.txt").string() + ": row " + std::to_string(paths[t].first) +
                           " where the split has test row " + std::to_string(split.tests[t]));
        }
    }
    // With a single class, each page records class 0 as both actual and predicted, and no model is
    // read.
    if (classes == 1) {  // one class: nothing to predict, and libsvm keeps no support vectors
        std::vector<PageResult> pages;
        for (std::size_t t = 0; t < split.tests.size(); ++t) pages.push_back({paths[t].second, 0, 0});
        return pages;
    }
    std::vector<std::vector<double>> rows;
    // The rows are copied in split order, so predicted[t] belongs to paths[t] and split.tests[t].
    for (const int64_t r : split.tests) rows.push_back(data[static_cast<std::size_t>(r)]);
    const std::vector<long> predicted = predictRows((dir / "model.txt").string(), classes, rows);
    std::vector<PageResult> pages;
    for (std::size_t t = 0; t < split.tests.size(); ++t) {
        const long actual = split.labels[static_cast<std::size_t>(split.tests[t])];
        if (actual < 1 || static_cast<std::size_t>(actual) > classes) {
            throw RunError((dir / "class.txt").string() + ": label " + std::to_string(actual) + " outside 1.." +
                           std::to_string(classes));
        }
        // Labels in the files start at 1, while PageResult stores indices from 0.
        pages.push_back({paths[t].second, static_cast<int>(actual - 1), static_cast<int>(predicted[t] - 1)});
    }
    return pages;
}

// Indexes directly, so every actual and predicted index must lie in 0..classes-1. Both sources of
// pages ensure this before calling.
std::vector<std::vector<int64_t>> countPages(const std::vector<PageResult>& pages, std::size_t classes) {
    std::vector<std::vector<int64_t>> counts(classes, std::vector<int64_t>(classes, 0));
    for (const PageResult& p : pages) ++counts[p.actual][p.predicted];
    return counts;
}

// Each row is divided by its own total. For example, counts 2 1 0 give 0.6667 0.3333 0. A row with
// no pages becomes all NaN.
std::vector<std::vector<double>> sharesOf(const std::vector<std::vector<int64_t>>& counts) {
    std::vector<std::vector<double>> shares;
    for (const auto& row : counts) {
        int64_t n = 0;
        for (const int64_t c : row) n += c;
        std::vector<double> s;
        for (const int64_t c : row) s.push_back(n > 0 ? static_cast<double>(c) / static_cast<double>(n) : kNaN);
        shares.push_back(std::move(s));
    }
    return shares;
}

void printValue(double v) {
    if (std::isfinite(v)) {
        std::printf("%.4f", v);
    } else {
        std::printf("-");
    }
}

}  // namespace

// ---- labels -----------------------------------------------------------------

LabelIndex::LabelIndex(const std::string& labelsPath) {
    // readCsv's line numbers go into error messages. "file,label" is skipped only as the very
    // first row. A path listed twice keeps its last label in byPath, while byName gathers every
    // label under the base name.
    std::vector<int> lines;
    const auto csv = readCsv(labelsPath, &lines);
    for (std::size_t r = 0; r < csv.size(); ++r) {
        const auto& f = csv[r];
        if (r == 0 && f.size() == 2 && f[0] == "file" && f[1] == "label") continue;  // header
        if (f.size() != 2 || f[1].empty()) {
            throw RunError(labelsPath + ":" + std::to_string(lines[r]) + ": expected FILE,LABEL");
        }
        byPath[f[0]] = f[1];
        byName[fs::path(f[0]).filename().string()].push_back(f[1]);
    }
}

// An exact path match wins. Otherwise the base name is used only when exactly one entry carries
// it, so "a/p1.png" and "b/p1.png" in the labels make the name "p1.png" find nothing and the page
// counts as unlabelled.
const std::string* LabelIndex::find(const std::string& file) const {
    const auto exact = byPath.find(file);
    if (exact != byPath.end()) return &exact->second;
    const auto named = byName.find(fs::path(file).filename().string());
    if (named == byName.end() || named->second.size() != 1) return nullptr;
    return &named->second[0];
}

// Duplicates are removed first. If every remaining name is an integer, the names are re-sorted by
// value so that "10", "2", "1" become 1, 2, 10 rather than the lexical 1, 10, 2.
std::vector<std::string> classOrder(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (std::all_of(names.begin(), names.end(), isInteger)) {
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return std::atol(a.c_str()) < std::atol(b.c_str()); });
    }
    return names;
}

// Falls back to the 1-based class number when no name is known or the name is empty.
std::string Evaluation::label(std::size_t k) const {
    return k < names.size() && !names[k].empty() ? names[k] : std::to_string(k + 1);
}

// ---- the two sources ----------------------------------------------------------

Evaluation readSvmEvaluation(const std::string& tablePath, const std::string& classesPath) {
    // Builds the evaluation in stages, and each stage needs the one before it. The table and names
    // are always read. Counts are added only when class.txt and training.txt exist and the shares
    // fit them. Pages are added only when data.txt, model.txt and test_paths.txt exist and their
    // predictions reproduce those counts. A stage that does not fit prints a warning and returns
    // what was gathered so far, and each stage that succeeds appends its files to sources.
    Evaluation e;
    e.shares = readTable(tablePath);
    e.sources.push_back(tablePath);
    const std::size_t k = e.classes();
    // With no folder in tablePath, dir is empty and `dir / "x"` is just "x", so the side files are
    // looked up in the current folder.
    const fs::path dir = fs::path(tablePath).parent_path();  // empty: the current folder
    e.baseDir = dir.empty() ? "." : dir.string();
    const std::string namesPath = classesPath.empty() ? (dir / "classes.txt").string() : classesPath;
    // A classes file given by the caller must be readable, while the default classes.txt beside
    // the table is optional.
    e.names = readNames(namesPath, k, !classesPath.empty());

    if (!fs::exists(dir / "class.txt") || !fs::exists(dir / "training.txt")) return e;
    const Split split = readSplit(dir);
    std::vector<int64_t> perClass(k, 0);
    for (const int64_t r : split.tests) {
        const long label = split.labels[static_cast<std::size_t>(r)];
        // Labels outside 1..k are not counted for any class, so countsFromShares sees smaller page
        // counts than the table implies.
        if (label >= 1 && static_cast<std::size_t>(label) <= k) ++perClass[label - 1];
    }
    e.counts = countsFromShares(e.shares, perClass);
    if (e.counts.empty()) {
        std::fprintf(stderr, "qxfolio report: %s does not match class.txt and training.txt; counts left out\n",
                     tablePath.c_str());
        return e;
    }
    e.sources.push_back((dir / "class.txt").string());
    e.sources.push_back((dir / "training.txt").string());

    for (const char* needed : {"data.txt", "model.txt", "test_paths.txt"}) {
        if (!fs::exists(dir / needed)) return e;
    }
    std::vector<PageResult> pages = predictTestRows(dir, split, k);
    // The counts from the model's own predictions must equal the counts derived from the shares,
    // which ties model.txt and data.txt to the same run as the table.
    if (countPages(pages, k) != e.counts) {
        std::fprintf(stderr,
                     "qxfolio report: model.txt's predictions of data.txt do not reproduce %s (files of "
                     "another run?); pages left out\n",
                     tablePath.c_str());
        return e;
    }
    e.pages = std::move(pages);
    e.sources.push_back((dir / "model.txt").string());
    e.sources.push_back((dir / "test_paths.txt").string());
    return e;
}

bool looksLikeClassifyOutput(const std::string& path) {
    // Only the first line is inspected, with any '\r' removed. It must begin with the fields
    // "path" and "label", so extra columns are allowed.
    std::ifstream in(path);
    std::string first;
    if (!in || !std::getline(in, first)) return false;
    if (!first.empty() && first.back() == '\r') first.pop_back();
    const auto fields = splitCsvLine(first);
    return fields.size() >= 2 && fields[0] == "path" && fields[1] == "label";
}

Evaluation readClassifyEvaluation(const std::string& predictionsPath, const std::string& labelsPath,
                                  const std::string& classesPath) {
    const LabelIndex truth(labelsPath);
    std::vector<int> lines;
    const auto csv = readCsv(predictionsPath, &lines);
    // The header row is required. Each later row needs a non-empty path and label, and further
    // fields are ignored. A page whose path is not in the labels file is skipped and counted, and
    // only the case where no page has a label is an error.
    if (csv.empty() || csv[0].size() < 2 || csv[0][0] != "path" || csv[0][1] != "label") {
        throw RunError(predictionsPath + ": expected the header 'path,label'");
    }
    struct Row {
        std::string path, actual, predicted;
    };
    std::vector<Row> rows;
    std::size_t unlabelled = 0;
    for (std::size_t r = 1; r < csv.size(); ++r) {
        const auto& f = csv[r];
        if (f.size() < 2 || f[0].empty() || f[1].empty()) {
            throw RunError(predictionsPath + ":" + std::to_string(lines[r]) + ": expected PATH,LABEL");
        }
        const std::string* actual = truth.find(f[0]);
        if (!actual) {
            ++unlabelled;
            continue;
        }
        rows.push_back({f[0], *actual, f[1]});
    }
    if (unlabelled > 0) {
        std::fprintf(stderr, "qxfolio report: %zu pages of %s have no label in %s and are left out\n", unlabelled,
                     predictionsPath.c_str(), labelsPath.c_str());
    }
    if (rows.empty()) throw RunError(predictionsPath + ": no page with a label in " + labelsPath);

    Evaluation e;
    // Without a classes file, the classes are every true and predicted label, ordered by
    // classOrder. With one, the map orders entries by number and the classes take consecutive
    // positions, so "1 cat" and "3 dog" become indices 0 and 1. A name listed twice keeps the
    // later index.
    if (classesPath.empty()) {
        std::vector<std::string> all;
        for (const Row& row : rows) all.push_back(row.actual), all.push_back(row.predicted);
        e.names = classOrder(all);
    } else {
        std::ifstream in(classesPath);
        if (!in) throw RunError(classesPath + ": cannot read");
        long k;
        std::string name;
        std::map<long, std::string> listed;
        while (in >> k && std::getline(in >> std::ws, name)) listed[k] = name;
        for (const auto& entry : listed) e.names.push_back(entry.second);
    }
    std::map<std::string, int> number;
    for (std::size_t k = 0; k < e.names.size(); ++k) number[e.names[k]] = static_cast<int>(k);
    for (const Row& row : rows) {
        for (const std::string* label : {&row.actual, &row.predicted}) {
            // When the classes come from the labels themselves, every label is already present, so
            // this error can occur only with a classes file.
            if (!number.count(*label)) throw RunError(classesPath + ": no class '" + *label + "'");
        }
        e.pages.push_back({row.path, number[row.actual], number[row.predicted]});
    }
    e.counts = countPages(e.pages, e.names.size());
    e.shares = sharesOf(e.counts);
    e.sources = {predictionsPath, labelsPath};
    fs::path dir = fs::path(predictionsPath).parent_path();
    e.baseDir = dir.empty() ? "." : dir.string();
    return e;
}

// ---- metrics and text -----------------------------------------------------------

Metrics computeMetrics(const Evaluation& e) {
    // Per-class accuracy is the diagonal share. meanOfClasses averages only the finite ones, so
    // 0.9, NaN, 0.7 gives 0.8. Without counts, precision, recall, f1 and overall are left empty or
    // NaN.
    const std::size_t k = e.classes();
    Metrics m;
    double sum = 0;
    std::size_t present = 0;
    for (std::size_t i = 0; i < k; ++i) {
        m.accuracy.push_back(e.shares[i][i]);
        if (std::isfinite(e.shares[i][i])) sum += e.shares[i][i], ++present;
    }
    m.meanOfClasses = present > 0 ? sum / static_cast<double>(present) : kNaN;
    m.overall = kNaN;
    if (!e.hasCounts()) return m;
    for (std::size_t i = 0; i < k; ++i) {
        int64_t row = 0, column = 0;
        for (std::size_t j = 0; j < k; ++j) row += e.counts[i][j], column += e.counts[j][i];
        const double hit = static_cast<double>(e.counts[i][i]);
        // Precision divides by the column (pages predicted as the class) and recall by the row
        // (pages truly in it). For example, a class with row 8 2 and one other page predicted as
        // it gets p = 8/9, r = 8/10, and f1 = 16/19, about 0.842.
        const double p = column > 0 ? hit / static_cast<double>(column) : kNaN;
        const double r = row > 0 ? hit / static_cast<double>(row) : kNaN;
        m.precision.push_back(p);
        m.recall.push_back(r);
        // 2TP / (2TP + FP + FN): the harmonic mean of precision and recall,
        // and 0 (not undefined) for a class with pages that is never predicted.
        const int64_t f1Base = row + column;
        m.f1.push_back(f1Base > 0 ? 2 * hit / static_cast<double>(f1Base) : kNaN);
        m.support.push_back(row);
        m.tested += row;
        m.correct += e.counts[i][i];
    }
    // Overall accuracy is the sum of the diagonal over all test pages, and it stays NaN when there
    // are none.
    if (m.tested > 0) m.overall = static_cast<double>(m.correct) / static_cast<double>(m.tested);
    return m;
}

// Writes tab-separated text to standard output, with classes numbered from 1. The accuracy table
// always appears. Only when counts exist do the overall line, the precision/recall/f1/support
// table and the confusion matrix follow, with actual classes as rows and predicted classes as
// columns.
void printTextReport(const Evaluation& e, const Metrics& m) {
    const std::size_t k = e.classes();
    std::printf("class\taccuracy\tname\n");
    for (std::size_t i = 0; i < k; ++i) {
        if (std::isfinite(m.accuracy[i])) {
            std::printf("%zu\t%.4f\t%s\n", i + 1, m.accuracy[i], e.names[i].c_str());
        } else {
            std::printf("%zu\t-\t%s (no test rows)\n", i + 1, e.names[i].c_str());
        }
    }
    if (std::isfinite(m.meanOfClasses)) std::printf("mean of classes\t%.4f\n", m.meanOfClasses);
    if (!e.hasCounts()) return;
    if (m.tested > 0) std::printf("overall\t%.4f\t(%lld test rows)\n", m.overall, static_cast<long long>(m.tested));

    std::printf("\nclass\tprecision\trecall\tf1\tsupport\tname\n");
    for (std::size_t i = 0; i < k; ++i) {
        std::printf("%zu\t", i + 1);
        printValue(m.precision[i]);
        std::printf("\t");
        printValue(m.recall[i]);
        std::printf("\t");
        printValue(m.f1[i]);
        std::printf("\t%lld\t%s\n", static_cast<long long>(m.support[i]), e.names[i].c_str());
    }
    std::printf("\nactual\\predicted");
    for (std::size_t j = 0; j < k; ++j) std::printf("\t%zu", j + 1);
    std::printf("\n");
    for (std::size_t i = 0; i < k; ++i) {
        std::printf("%zu", i + 1);
        for (std::size_t j = 0; j < k; ++j) std::printf("\t%lld", static_cast<long long>(e.counts[i][j]));
        std::printf("\n");
    }
}

}  // namespace qxcli
