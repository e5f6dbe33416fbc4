// qxfolio svm-inputs: from a feature matrix and labels to the three input
// files of svmeval, with the class names and the test rows' files beside them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxcsv.h"
#include "tools/qxfolio/qxreport.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// ---- svm-inputs -------------------------------------------------------------

struct Matrix {
    std::vector<std::string> files;
    // rows[r] holds the features of files[r]; after readMatrix every row has the width of the
    // first.
    std::vector<std::vector<double>> rows;
};

Matrix readMatrix(const std::string& path) {
    std::vector<int> lines;
    // lines receives each record's source line number, used only in error messages.
    const auto csv = readCsv(path, &lines);
    Matrix m;
    for (std::size_t r = 0; r < csv.size(); ++r) {
        const auto& fields = csv[r];
        const std::string where = path + ":" + std::to_string(lines[r]);
        if (fields.size() < 2) throw RunError(where + ": expected a file name and its features");
        // For example, a first row of 256 features and a later row of 255 stops the read at that
        // later row.
        if (!m.rows.empty() && fields.size() - 1 != m.rows[0].size()) {
            throw RunError(where + ": " + std::to_string(fields.size() - 1) + " features where line " +
                           std::to_string(lines[0]) + " has " + std::to_string(m.rows[0].size()));
        }
        std::vector<double> row;
        for (std::size_t f = 1; f < fields.size(); ++f) {
            char* end = nullptr;
            const double v = std::strtod(fields[f].c_str(), &end);
            // The whole field must parse and be finite: "1.5x", an empty field, "inf" and "nan"
            // are all refused.
            if (fields[f].empty() || *end != '\0' || !std::isfinite(v)) {
                throw RunError(where + ": feature " + std::to_string(f) + " is not a number: '" + fields[f] + "'");
            }
            row.push_back(v);
        }
        m.files.push_back(fields[0]);
        m.rows.push_back(std::move(row));
    }
    // Refusing an empty matrix guarantees that the rows[0] used later exists.
    if (m.rows.empty()) throw RunError(path + ": no rows");
    return m;
}

// The label of every matrix row.
std::vector<std::string> labelRows(const Matrix& m, const std::string& labelsPath) {
    const LabelIndex index(labelsPath);
    std::vector<std::string> labels;
    for (const std::string& file : m.files) {
        const std::string* label = index.find(file);
        // One unlabelled row stops the whole command before any file is written.
        if (!label) throw RunError(labelsPath + ": no label for " + file);
        labels.push_back(*label);
    }
    return labels;
}

// A uniform integer in 0..bound-1 from the generator's own output, so a seed
// gives the same split with any standard library.
uint32_t uniformBelow(std::mt19937& rng, uint32_t bound) {
    // limit is the largest multiple of bound not above UINT32_MAX, and draws at or above it are
    // redrawn so every remainder is equally likely; for bound 3, UINT32_MAX is itself a multiple,
    // so only that one value is redrawn. bound must be above zero.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t v;
    do v = static_cast<uint32_t>(rng()); while (v >= limit);
    return v % bound;
}

// Per class, a seeded shuffle of its rows; the first round(F x n) train
// (at least one, and at least one left to test when the class has two).
std::vector<int> stratifiedTraining(const std::vector<int>& classOfRow, int classes, double fraction, uint32_t seed) {
    // One generator serves all classes in order 1..K, so each class's shuffle also depends on how
    // many draws the earlier classes used.
    std::mt19937 rng(seed);
    std::vector<int> training;
    for (int k = 1; k <= classes; ++k) {
        std::vector<int> rows;
        for (std::size_t r = 0; r < classOfRow.size(); ++r) {
            if (classOfRow[r] == k) rows.push_back(static_cast<int>(r));
        }
        // A Fisher-Yates shuffle from the end, with i counting down to 2.
        for (std::size_t i = rows.size(); i > 1; --i) {
            std::swap(rows[i - 1], rows[uniformBelow(rng, static_cast<uint32_t>(i))]);
        }
        const int n = static_cast<int>(rows.size());
        // Rounds half up: F 0.5 and n 5 give 3; F 0 with n 4 gives 0, raised to 1; F 1 with n 4
        // gives 4, lowered to 3; a class of one row always trains it and has no test row.
        int take = static_cast<int>(std::floor(fraction * n + 0.5));
        take = std::max(1, n >= 2 ? std::min(take, n - 1) : take);
        training.insert(training.end(), rows.begin(), rows.begin() + take);
    }
    // Sorted ascending so runSvmInputs can find the test rows in a single pass.
    std::sort(training.begin(), training.end());
    return training;
}

// Min-max scaling over every row, test rows included: with lo 2 and hi 6 the value 5 becomes 0.75,
// and a constant column becomes all zeros.
void scaleColumns(std::vector<std::vector<double>>& rows) {
    for (std::size_t f = 0; f < rows[0].size(); ++f) {
        double lo = rows[0][f], hi = rows[0][f];
        for (const auto& row : rows) lo = std::min(lo, row[f]), hi = std::max(hi, row[f]);
        for (auto& row : rows) row[f] = hi > lo ? (row[f] - lo) / (hi - lo) : 0.0;
    }
}

class TextOut {
public:
    // The file is opened on construction and a failure throws at once, so later writes never go to
    // a closed stream.
    explicit TextOut(const fs::path& p) : path(p.string()), out(p) {
        if (!out) throw RunError(path + ": cannot create");
    }
    std::ofstream& stream() { return out; }
    void close() {
        out.close();
        // Checking after close also catches errors that appear only when buffered data is flushed.
        if (!out) throw RunError(path + ": write failed");
    }

private:
    std::string path;
    std::ofstream out;
};

int runSvmInputs(const Args& args) {
    if (!args.has("--labels")) throw UsageError("--labels LABELS.csv is required");
    const double fraction = args.real("--train-fraction", 0.5, 0.0, 1.0);
    const auto seed = static_cast<uint32_t>(args.integer("--seed", 1, 0, UINT32_MAX));
    const fs::path dir = args.text("--out", ".");

    Matrix m = readMatrix(args.positional[0]);
    const std::vector<std::string> labels = labelRows(m, args.text("--labels"));
    const std::vector<std::string> names = classOrder(labels);
    std::map<std::string, int> number;
    // Class numbers run 1..K in the order classOrder returns.
    for (std::size_t k = 0; k < names.size(); ++k) number[names[k]] = static_cast<int>(k) + 1;
    std::vector<int> classOfRow;
    for (const std::string& l : labels) classOfRow.push_back(number[l]);
    // The split is taken before scaling and depends only on classes, fraction and seed.
    const std::vector<int> training = stratifiedTraining(classOfRow, static_cast<int>(names.size()), fraction, seed);
    if (args.has("--scale")) scaleColumns(m.rows);

    std::error_code ec;
    // The error is ignored; a folder that cannot be made surfaces as "cannot create" from the
    // first TextOut.
    fs::create_directories(dir, ec);
    TextOut data(dir / "data.txt");
    // The header is the row count, then the feature count, separated by a tab.
    data.stream() << m.rows.size() << '\t' << m.rows[0].size() << '\n';
    char value[32];
    for (const auto& row : m.rows) {
        for (std::size_t f = 0; f < row.size(); ++f) {
            // Nine significant digits; a buffer of 32 bytes holds any such value with its sign and
            // exponent.
            std::snprintf(value, sizeof value, "%.9g", row[f]);
            data.stream() << value << (f + 1 < row.size() ? '\t' : '\n');
        }
    }
    data.close();
    TextOut cls(dir / "class.txt");
    // One class number per line, in matrix row order.
    for (const int k : classOfRow) cls.stream() << k << '\n';
    cls.close();
    TextOut train(dir / "training.txt");
    train.stream() << training.size() << '\n';
    // The count comes first, then the 0-based training rows in ascending order.
    for (const int r : training) train.stream() << r << '\n';
    train.close();
    // The test rows' files, for report to show the misclassified pages.
    TextOut paths(dir / "test_paths.txt");
    for (std::size_t r = 0, t = 0; r < m.files.size(); ++r) {
        // t walks the sorted training list alongside r, so every row not matched there is a test
        // row.
        if (t < training.size() && training[t] == static_cast<int>(r)) {
            ++t;
        } else {
            paths.stream() << r << '\t' << m.files[r] << '\n';
        }
    }
    paths.close();
    TextOut map(dir / "classes.txt");
    // Written as K<TAB>NAME lines, the form report's --classes reads.
    for (std::size_t k = 0; k < names.size(); ++k) map.stream() << k + 1 << '\t' << names[k] << '\n';
    map.close();
    std::printf("%zu rows, %zu features, %zu classes, %zu training rows\n", m.rows.size(), m.rows[0].size(),
                names.size(), training.size());
    return 0;
}

}  // namespace

void addSvmCommands(std::vector<Command>& table) {
    table.push_back(
        {"svm-inputs", "MATRIX.csv",
         "Write data.txt, class.txt and training.txt for svmeval from an lbp --matrix file and labels.",
         {{"--labels", "", "FILE", "CSV of FILE,LABEL (a header 'file,label' is skipped); required"},
          {"--train-fraction", "", "F", "share of each class used for training (default 0.5)"},
          {"--seed", "", "S", "seed of the split (default 1); the same seed gives the same split"},
          {"--scale", "", "", "map each feature to 0..1 (min..max over all rows)"},
          {"--out", "", "DIR", "folder for the files (default: the current folder)"}},
         1, 1, runSvmInputs,
         "Matrix rows are matched to labels by path, else by file name. Labels become the classes\n"
         "1..K in sorted order (numerically when all are numbers); classes.txt lists them. The split\n"
         "is stratified: each class contributes round(F x its rows) training rows, at least one, and\n"
         "keeps at least one test row when it has two or more. test_paths.txt lists the test rows\n"
         "as ROW<TAB>FILE (ROW 0-based, as in data.txt), for report to show the pages."});
}

}  // namespace qxcli
