// svmeval: trains an RBF support-vector classifier on chosen rows of a
// feature matrix and writes the confusion table of the remaining rows.
//
// Inputs, in the current directory (values separated by any white space):
//   data.txt     - n and F, then n x F finite numbers, row after row
//   class.txt    - n class labels 1..K, one per row (K at most 1000)
//   training.txt - m, then m distinct 0-based row indices to train on
// Each file holds exactly the values announced, nothing after them.
// Outputs: model.txt (libsvm's model file) and tmp.txt (K x K table, rows
// actual class, columns predicted class, each row a fraction of its rows).
// Standard output stays empty: libsvm's progress goes to standard error.
// Any command-line argument prints the usage (--help to standard output,
// anything else to standard error with exit status 2) and touches no file.
//
// Every input is checked before training: a bad input stops the run with a
// message naming the file and the value, and no output file is written.

#include "classifier/qxsvmwrapper.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kDataFile = "data.txt";
const char* const kClassFile = "class.txt";
const char* const kTrainingFile = "training.txt";
const char* const kModelFile = "model.txt";
const char* const kTableFile = "tmp.txt";

// An input that cannot be used; the text already names the file.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string readWholeFile(const std::string& fileName) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fileName.c_str(), "r"),
                                                         &std::fclose);
    if (!file) throw InputError("cannot open " + fileName + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, got);
    if (std::ferror(file.get()))
        throw InputError("cannot read " + fileName + ": " + std::strerror(errno));
    return text;
}

// Hands out the white-space separated values of one input file, converting
// each in full: "1.5" is not an integer and "12abc" is not a number.
class ValueReader {
public:
    explicit ValueReader(std::string name)
        : fileName(std::move(name)), text(readWholeFile(fileName)), cursor(text.c_str()) {}

    ValueReader(const ValueReader&) = delete;  // cursor points into text
    ValueReader& operator=(const ValueReader&) = delete;

    // describe() names the value in messages, e.g. "value 3 of 8"; it is
    // called only when something is wrong, so reading stays cheap.
    template <typename Describe>
    int32_t nextInt(const Describe& describe) {
        const char* const start = nextToken(describe);
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(start, &end, 10);
        if (end != cursor || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
            fail(describe() + " is not an integer: '" + std::string(start, cursor) + "'");
        return static_cast<int32_t>(value);
    }

    // Only finite numbers in double's range: a nan or an infinity would
    // train a model of nan, and a number rounded to 0 or infinity is not the
    // one written.
    template <typename Describe>
    double nextDouble(const Describe& describe) {
        const char* const start = nextToken(describe);
        // from_chars rounds correctly as strtod does, so it gives the same
        // double at a fraction of the cost; what it does not take in full
        // as a finite normal number (or zero) goes the strtod way below,
        // which decides and names the fault.
        double fast = 0.0;
        const std::from_chars_result got = std::from_chars(start, cursor, fast);
        if (got.ec == std::errc() && got.ptr == cursor &&
            (fast == 0.0 || std::fabs(fast) >= std::numeric_limits<double>::min()) && std::isfinite(fast))
            return fast;
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(start, &end);
        if (end != cursor)
            fail(describe() + " is not a number: '" + std::string(start, cursor) + "'");
        if (errno == ERANGE)
            fail(describe() + " is out of range: '" + std::string(start, cursor) + "'");
        if (!std::isfinite(value))
            fail(describe() + " is not a finite number: '" + std::string(start, cursor) + "'");
        return value;
    }

    void requirePositive(const char* what, int64_t count) const {
        if (count <= 0)
            fail(std::string(what) + " " + std::to_string(count) + " must be at least 1");
    }

    // A count announced in the file must fit in the bytes that follow it:
    // each value needs at least two (a separator and a character), so a bad
    // header never makes anything huge to be allocated.
    void requireRoom(int64_t count, const char* unit) const {
        const auto rest = static_cast<uint64_t>(text.c_str() + text.size() - cursor);
        if (static_cast<uint64_t>(count) > rest / 2)
            fail("announces " + std::to_string(count) + " " + unit + ", but the " +
                 std::to_string(rest) + " bytes that follow can hold at most " +
                 std::to_string(rest / 2));
    }

    // Anything after the announced values would belong to no row: refuse it
    // rather than let rows slip out of step.
    template <typename Describe>
    void requireEnd(const Describe& describe) {
        skipSpace();
        if (cursor == text.c_str() + text.size()) return;
        const char* const start = cursor;
        skipToken();
        fail("value '" + std::string(start, cursor) + "' after " + describe());
    }

    [[noreturn]] void fail(const std::string& message) const {
        throw InputError(fileName + ": " + message);
    }

private:
    template <typename Describe>
    const char* nextToken(const Describe& describe) {
        skipSpace();
        if (cursor == text.c_str() + text.size()) fail("ends before " + describe());
        const char* const start = cursor;
        skipToken();
        return start;
    }

    void skipSpace() {
        const char* const end = text.c_str() + text.size();
        while (cursor != end && isSpace(*cursor))
            ++cursor;
    }

    void skipToken() {
        const char* const end = text.c_str() + text.size();
        while (cursor != end && !isSpace(*cursor))
            ++cursor;
    }

    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    std::string fileName;
    std::string text;
    const char* cursor;
};

// Names the index-th of count values in a message, e.g. "label 3 of 4".
std::string nthOf(const char* what, int64_t index, int64_t count) {
    return what + std::string(" ") + std::to_string(index + 1) + " of " + std::to_string(count);
}

auto named(std::string what) {
    return [what = std::move(what)] { return what; };
}

// The feature matrix as read: rows x features values, row after row.
struct FlatMatrix {
    int32_t rows = 0;
    int32_t features = 0;
    std::vector<double> values;
};

FlatMatrix readFlatMatrix() {
    ValueReader reader(kDataFile);
    FlatMatrix flat;
    flat.rows = reader.nextInt(named("the row count"));
    reader.requirePositive("row count", flat.rows);
    flat.features = reader.nextInt(named("the feature count"));
    reader.requirePositive("feature count", flat.features);
    const int64_t count = int64_t{flat.rows} * flat.features;
    reader.requireRoom(count, "values");

    // One buffer grown as values arrive: a count the file does not live up
    // to costs only the values actually there.
    for (int64_t k = 0; k < count; ++k)
        flat.values.push_back(reader.nextDouble([&] {
            return nthOf("value", k, count) + " (row " + std::to_string(k / flat.features) +
                   ", column " + std::to_string(k % flat.features) + ")";
        }));
    reader.requireEnd(named("the " + std::to_string(count) + " announced (" +
                            std::to_string(flat.rows) + " rows of " +
                            std::to_string(flat.features) + ")"));
    return flat;
}

// Split into the wrapper's rows once every value is known to be there (the
// file's text is gone by then).
QxSVMWrapper::Matrix readMatrix() {
    const FlatMatrix flat = readFlatMatrix();
    QxSVMWrapper::Matrix matrix;
    matrix.reserve(flat.rows);
    for (auto row = flat.values.cbegin(); row != flat.values.cend(); row += flat.features)
        matrix.emplace_back(row, row + flat.features);
    return matrix;
}

std::vector<int32_t> readLabels(std::size_t rows) {
    ValueReader reader(kClassFile);
    std::vector<int32_t> labels(rows);
    for (std::size_t i = 0; i < rows; ++i)
        labels[i] = reader.nextInt([&] { return nthOf("label", i, rows); });
    reader.requireEnd(
        named("the " + std::to_string(rows) + " labels, one per row of " + kDataFile));
    return labels;
}

std::vector<int32_t> readTrainingIndices(std::size_t rows) {
    ValueReader reader(kTrainingFile);
    const int32_t count = reader.nextInt(named("the training row count"));
    reader.requirePositive("training row count", count);
    reader.requireRoom(count, "indices");
    std::vector<int32_t> indices(count);
    for (int32_t i = 0; i < count; ++i)
        indices[i] = reader.nextInt([&] { return nthOf("index", i, count); });
    reader.requireEnd(named("the " + std::to_string(count) + " indices announced"));

    const std::string error = QxSVMWrapper::qxCheckIndices(indices, rows);
    if (!error.empty()) reader.fail(error);
    return indices;
}

int run() {
    QxSVMWrapper::Matrix matrix = readMatrix();
    std::vector<int32_t> labels = readLabels(matrix.size());
    std::vector<int32_t> indices = readTrainingIndices(matrix.size());
    // Labels index the confusion table, so every row's label must be a class
    // the model knows.
    const std::string labelError = QxSVMWrapper::qxCheckLabels(labels, indices);
    if (!labelError.empty()) throw InputError(std::string(kClassFile) + ": " + labelError);

    QxSVMWrapper wrapper(kModelFile);
    if (wrapper.qxTrain(matrix, labels, indices) != 0)
        return EXIT_FAILURE;  // the wrapper has said why
    // Last use of the inputs: hand them over rather than copy them again.
    wrapper.qxEvaluate(std::move(matrix), std::move(labels), std::move(indices));
    if (!wrapper.qxWriteMatrix(kTableFile)) {
        std::fprintf(stderr, "svmeval: cannot write %s: %s\n", kTableFile, std::strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: svmeval\n\n"
                 "Trains an RBF support-vector classifier on chosen rows of a feature matrix and\n"
                 "writes the confusion table of the other rows. Takes no arguments; reads, in the\n"
                 "current directory:\n"
                 "  %s      n and F, then n x F numbers, row after row\n"
                 "  %s     n class labels 1..K, one per row\n"
                 "  %s  m, then m distinct 0-based row indices to train on\n"
                 "and writes %s (the model) and %s (K x K table: rows actual class,\n"
                 "columns predicted class). Training progress goes to standard error.\n"
                 "Exit status: 0 done, 1 an input or output failed, 2 wrong command line.\n",
                 kDataFile, kClassFile, kTrainingFile, kModelFile, kTableFile);
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument is a question or a mistake, never a request to train:
    // answer it without touching a file.
    if (argc > 1) {
        const std::string first = argv[1];
        const bool help = argc == 2 && (first == "--help" || first == "-h");
        printUsage(help ? stdout : stderr);
        return help ? EXIT_SUCCESS : 2;
    }
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "svmeval: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
