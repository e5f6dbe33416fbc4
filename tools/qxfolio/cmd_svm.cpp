// qxfolio svm-inputs and report: from a feature matrix and labels to the
// three input files of svmeval, and from its confusion table to a summary
// and a heat-map picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/qxexception.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxcsv.h"

namespace qxcli {
namespace {
namespace fs = std::filesystem;

// ---- svm-inputs -------------------------------------------------------------

struct Matrix {
    std::vector<std::string> files;
    std::vector<std::vector<double>> rows;
};

Matrix readMatrix(const std::string& path) {
    std::vector<int> lines;
    const auto csv = readCsv(path, &lines);
    Matrix m;
    for (std::size_t r = 0; r < csv.size(); ++r) {
        const auto& fields = csv[r];
        const std::string where = path + ":" + std::to_string(lines[r]);
        if (fields.size() < 2) throw RunError(where + ": expected a file name and its features");
        if (!m.rows.empty() && fields.size() - 1 != m.rows[0].size()) {
            throw RunError(where + ": " + std::to_string(fields.size() - 1) + " features where line " +
                           std::to_string(lines[0]) + " has " + std::to_string(m.rows[0].size()));
        }
        std::vector<double> row;
        for (std::size_t f = 1; f < fields.size(); ++f) {
            char* end = nullptr;
            const double v = std::strtod(fields[f].c_str(), &end);
            if (fields[f].empty() || *end != '\0' || !std::isfinite(v)) {
                throw RunError(where + ": feature " + std::to_string(f) + " is not a number: '" + fields[f] + "'");
            }
            row.push_back(v);
        }
        m.files.push_back(fields[0]);
        m.rows.push_back(std::move(row));
    }
    if (m.rows.empty()) throw RunError(path + ": no rows");
    return m;
}

bool isInteger(const std::string& text) {
    char* end = nullptr;
    std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// Class names in label order: numerically when every name is a number.
std::vector<std::string> classOrder(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (std::all_of(names.begin(), names.end(), isInteger)) {
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return std::atol(a.c_str()) < std::atol(b.c_str()); });
    }
    return names;
}

// The label of every matrix row: by exact path, else by base name when only
// one labelled file has it.
std::vector<std::string> labelRows(const Matrix& m, const std::string& labelsPath) {
    std::vector<int> lines;
    const auto csv = readCsv(labelsPath, &lines);
    std::map<std::string, std::string> byPath;
    std::map<std::string, std::vector<std::string>> byName;
    for (std::size_t r = 0; r < csv.size(); ++r) {
        const auto& f = csv[r];
        if (r == 0 && f.size() == 2 && f[0] == "file" && f[1] == "label") continue;  // header
        if (f.size() != 2 || f[1].empty()) {
            throw RunError(labelsPath + ":" + std::to_string(lines[r]) + ": expected FILE,LABEL");
        }
        byPath[f[0]] = f[1];
        byName[fs::path(f[0]).filename().string()].push_back(f[1]);
    }
    std::vector<std::string> labels;
    for (const std::string& file : m.files) {
        const auto exact = byPath.find(file);
        if (exact != byPath.end()) {
            labels.push_back(exact->second);
            continue;
        }
        const auto named = byName.find(fs::path(file).filename().string());
        if (named == byName.end() || named->second.size() != 1) {
            throw RunError(labelsPath + ": no label for " + file);
        }
        labels.push_back(named->second[0]);
    }
    return labels;
}

// A uniform integer in 0..bound-1 from the generator's own output, so a seed
// gives the same split with any standard library.
uint32_t uniformBelow(std::mt19937& rng, uint32_t bound) {
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    uint32_t v;
    do v = static_cast<uint32_t>(rng()); while (v >= limit);
    return v % bound;
}

// Per class, a seeded shuffle of its rows; the first round(F x n) train
// (at least one, and at least one left to test when the class has two).
std::vector<int> stratifiedTraining(const std::vector<int>& classOfRow, int classes, double fraction, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> training;
    for (int k = 1; k <= classes; ++k) {
        std::vector<int> rows;
        for (std::size_t r = 0; r < classOfRow.size(); ++r) {
            if (classOfRow[r] == k) rows.push_back(static_cast<int>(r));
        }
        for (std::size_t i = rows.size(); i > 1; --i) {
            std::swap(rows[i - 1], rows[uniformBelow(rng, static_cast<uint32_t>(i))]);
        }
        const int n = static_cast<int>(rows.size());
        int take = static_cast<int>(std::floor(fraction * n + 0.5));
        take = std::max(1, n >= 2 ? std::min(take, n - 1) : take);
        training.insert(training.end(), rows.begin(), rows.begin() + take);
    }
    std::sort(training.begin(), training.end());
    return training;
}

void scaleColumns(std::vector<std::vector<double>>& rows) {
    for (std::size_t f = 0; f < rows[0].size(); ++f) {
        double lo = rows[0][f], hi = rows[0][f];
        for (const auto& row : rows) lo = std::min(lo, row[f]), hi = std::max(hi, row[f]);
        for (auto& row : rows) row[f] = hi > lo ? (row[f] - lo) / (hi - lo) : 0.0;
    }
}

class TextOut {
public:
    explicit TextOut(const fs::path& p) : path(p.string()), out(p) {
        if (!out) throw RunError(path + ": cannot create");
    }
    std::ofstream& stream() { return out; }
    void close() {
        out.close();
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
    for (std::size_t k = 0; k < names.size(); ++k) number[names[k]] = static_cast<int>(k) + 1;
    std::vector<int> classOfRow;
    for (const std::string& l : labels) classOfRow.push_back(number[l]);
    const std::vector<int> training = stratifiedTraining(classOfRow, static_cast<int>(names.size()), fraction, seed);
    if (args.has("--scale")) scaleColumns(m.rows);

    std::error_code ec;
    fs::create_directories(dir, ec);
    TextOut data(dir / "data.txt");
    data.stream() << m.rows.size() << '\t' << m.rows[0].size() << '\n';
    char value[32];
    for (const auto& row : m.rows) {
        for (std::size_t f = 0; f < row.size(); ++f) {
            std::snprintf(value, sizeof value, "%.9g", row[f]);
            data.stream() << value << (f + 1 < row.size() ? '\t' : '\n');
        }
    }
    data.close();
    TextOut cls(dir / "class.txt");
    for (const int k : classOfRow) cls.stream() << k << '\n';
    cls.close();
    TextOut train(dir / "training.txt");
    train.stream() << training.size() << '\n';
    for (const int r : training) train.stream() << r << '\n';
    train.close();
    TextOut map(dir / "classes.txt");
    for (std::size_t k = 0; k < names.size(); ++k) map.stream() << k + 1 << '\t' << names[k] << '\n';
    map.close();
    std::printf("%zu rows, %zu features, %zu classes, %zu training rows\n", m.rows.size(), m.rows[0].size(),
                names.size(), training.size());
    return 0;
}

// ---- report -------------------------------------------------------------------

std::vector<std::vector<double>> readTable(const std::string& path) {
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

// Optional files svm-inputs leaves beside svmeval's output: class names and,
// from class.txt and training.txt, the number of test rows per class.
std::vector<std::string> readNames(const fs::path& path, std::size_t classes) {
    std::vector<std::string> names(classes);
    std::ifstream in(path);
    int k;
    std::string name;
    while (in >> k && std::getline(in >> std::ws, name)) {
        if (k >= 1 && static_cast<std::size_t>(k) <= classes) names[k - 1] = name;
    }
    return names;
}

std::vector<double> testCounts(const fs::path& dir, std::size_t classes) {
    std::ifstream cls(dir / "class.txt"), train(dir / "training.txt");
    if (!cls || !train) return {};
    std::vector<int> labels;
    for (int k; cls >> k;) labels.push_back(k);
    std::vector<char> isTraining(labels.size(), 0);
    int m = 0;
    train >> m;
    for (int i = 0, r; i < m && train >> r;) {
        if (r >= 0 && static_cast<std::size_t>(r) < labels.size()) isTraining[r] = 1;
        ++i;
    }
    std::vector<double> counts(classes, 0.0);
    for (std::size_t r = 0; r < labels.size(); ++r) {
        if (!isTraining[r] && labels[r] >= 1 && static_cast<std::size_t>(labels[r]) <= classes) counts[labels[r] - 1] += 1;
    }
    return counts;
}

// 3 x 5 digit glyphs, one row of three bits per entry, top row first.
const unsigned char kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

struct Canvas {
    QxImage image;
    void fill(int x0, int y0, int w, int h, const unsigned char rgb[3]) {
        unsigned char* data = image.qxGetData();
        const int32_t stride = image.qxGetRowBytes();
        for (int y = y0; y < y0 + h; ++y) {
            unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * stride + 3 * x0;
            for (int x = 0; x < w; ++x, p += 3) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
        }
    }
    // The decimal `value` with its glyphs `scale` pixels per dot, centred in the box.
    void number(int value, int boxX, int boxY, int boxW, int boxH, int scale) {
        static const unsigned char ink[3] = {0, 0, 0};
        const std::string text = std::to_string(value);
        const int w = static_cast<int>(text.size()) * 4 * scale - scale, h = 5 * scale;
        int x = boxX + (boxW - w) / 2;
        const int y = boxY + (boxH - h) / 2;
        for (const char c : text) {
            for (int row = 0; row < 5; ++row) {
                for (int col = 0; col < 3; ++col) {
                    if (kDigits[c - '0'][row] & (4 >> col)) fill(x + col * scale, y + row * scale, scale, scale, ink);
                }
            }
            x += 4 * scale;
        }
    }
};

// The confusion table as a picture: one square per cell, white for 0 to deep
// blue for 1 (grey where a class had no test rows), actual classes down the
// left, predicted classes along the top.
QxImage heatMap(const std::vector<std::vector<double>>& table) {
    const int k = static_cast<int>(table.size());
    const int cell = 40, scale = 3;
    const int margin = static_cast<int>(std::to_string(k).size()) * 4 * scale + 12;
    Canvas canvas{QxImage(margin + k * cell + 1, margin + k * cell + 1, 24)};
    static const unsigned char grid[3] = {160, 160, 160}, none[3] = {210, 210, 210};
    canvas.fill(margin, margin, k * cell + 1, k * cell + 1, grid);
    for (int i = 0; i < k; ++i) {
        canvas.number(i + 1, 0, margin + i * cell, margin, cell, scale);
        canvas.number(i + 1, margin + i * cell, 0, cell, margin, scale);
        for (int j = 0; j < k; ++j) {
            const double v = table[i][j];
            unsigned char rgb[3] = {none[0], none[1], none[2]};
            if (std::isfinite(v)) {
                const double t = std::min(1.0, std::max(0.0, v));
                rgb[0] = static_cast<unsigned char>(std::lround(255 - t * (255 - 8)));
                rgb[1] = static_cast<unsigned char>(std::lround(255 - t * (255 - 48)));
                rgb[2] = static_cast<unsigned char>(std::lround(255 - t * (255 - 107)));
            }
            canvas.fill(margin + j * cell + 1, margin + i * cell + 1, cell - 1, cell - 1, rgb);
        }
    }
    return std::move(canvas.image);
}

int runReport(const Args& args) {
    const std::string& path = args.positional[0];
    const auto table = readTable(path);
    const std::size_t k = table.size();
    const fs::path dir = fs::path(path).parent_path();
    const std::vector<std::string> names = readNames(args.text("--classes", (dir / "classes.txt").string()), k);
    const std::vector<double> counts = testCounts(dir, k);

    std::printf("class\taccuracy\tname\n");
    double sum = 0, weighted = 0, tested = 0;
    std::size_t present = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const double a = table[i][i];
        if (std::isfinite(a)) {
            std::printf("%zu\t%.4f\t%s\n", i + 1, a, names[i].c_str());
            sum += a, ++present;
            if (!counts.empty()) weighted += a * counts[i], tested += counts[i];
        } else {
            std::printf("%zu\t-\t%s (no test rows)\n", i + 1, names[i].c_str());
        }
    }
    if (present > 0) std::printf("mean of classes\t%.4f\n", sum / present);
    if (tested > 0) std::printf("overall\t%.4f\t(%.0f test rows)\n", weighted / tested, tested);
    if (args.has("--png")) {
        QxImage picture;
        try {
            picture = heatMap(table);
        } catch (const QxException& e) {
            throw RunError(std::string("heat map: ") + e.what());
        }
        saveImage(picture, args.text("--png"));
    }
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
         "keeps at least one test row when it has two or more."});
    table.push_back({"report", "tmp.txt", "Accuracy per class and overall from svmeval's confusion table.",
                     {{"--png", "", "FILE", "also draw the table as a heat map (format by extension)"},
                      {"--classes", "", "FILE", "class names (default: classes.txt beside tmp.txt)"}},
                     1, 1, runReport,
                     "The overall accuracy weighs classes by their test rows, read from class.txt and\n"
                     "training.txt beside tmp.txt when they are there."});
}

}  // namespace qxcli
