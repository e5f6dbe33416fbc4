// svmeval: trains an RBF support-vector classifier on chosen rows of a
// feature matrix and writes the confusion table of the remaining rows.
//
// Inputs, in the current directory (values separated by any white space):
//   data.txt     - n and F, then n x F numbers, row after row
//   class.txt    - n class labels 1..K, one per row
//   training.txt - m, then m distinct 0-based row indices to train on
// Outputs: model.txt (libsvm's model file) and tmp.txt (K x K table, rows
// actual class, columns predicted class, each row a fraction of its rows).
//
// Every input is checked before training: a bad input stops the run with a
// message naming the file and the value, and no output file is written.

#include "classifier/qxsvmwrapper.h"

#include <cerrno>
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

    template <typename Describe>
    double nextDouble(const Describe& describe) {
        const char* const start = nextToken(describe);
        char* end = nullptr;
        const double value = std::strtod(start, &end);
        if (end != cursor)
            fail(describe() + " is not a number: '" + std::string(start, cursor) + "'");
        return value;
    }

    // A count announced in the file must be positive and no larger than the
    // file could hold, so that nothing huge is allocated on a bad header.
    void checkCount(const std::string& what, int64_t count) const {
        if (count <= 0) fail(what + " " + std::to_string(count) + " must be at least 1");
        if (static_cast<uint64_t>(count) > text.size())
            fail("announces " + std::to_string(count) + " values but holds only " +
                 std::to_string(text.size()) + " bytes");
    }

    [[noreturn]] void fail(const std::string& message) const {
        throw InputError(fileName + ": " + message);
    }

private:
    template <typename Describe>
    const char* nextToken(const Describe& describe) {
        const char* const end = text.c_str() + text.size();
        while (cursor != end && isSpace(*cursor))
            ++cursor;
        if (cursor == end) fail("ends before " + describe());
        const char* const start = cursor;
        while (cursor != end && !isSpace(*cursor))
            ++cursor;
        return start;
    }

    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    std::string fileName;
    std::string text;
    const char* cursor;
};

// Names the index-th of count values in a message, e.g. "label 3 of 4".
auto nthOf(const char* what, std::size_t index, std::size_t count) {
    return [=] {
        return what + std::string(" ") + std::to_string(index + 1) + " of " + std::to_string(count);
    };
}

auto named(const char* what) {
    return [=] { return std::string(what); };
}

QxSVMWrapper::Matrix readMatrix() {
    ValueReader reader(kDataFile);
    const int32_t rows = reader.nextInt(named("the row count"));
    reader.checkCount("row count", rows);
    const int32_t features = reader.nextInt(named("the feature count"));
    reader.checkCount("feature count", features);
    const int64_t values = int64_t{rows} * features;
    reader.checkCount("value count", values);

    QxSVMWrapper::Matrix matrix(rows, std::vector<double>(features));
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        for (std::size_t j = 0; j < matrix[i].size(); ++j)
            matrix[i][j] = reader.nextDouble([&] {
                return nthOf("value", i * features + j, values)() + " (row " + std::to_string(i) +
                       ", feature " + std::to_string(j) + ")";
            });
    }
    return matrix;
}

std::vector<int32_t> readLabels(std::size_t rows) {
    ValueReader reader(kClassFile);
    std::vector<int32_t> labels(rows);
    for (std::size_t i = 0; i < rows; ++i)
        labels[i] = reader.nextInt(nthOf("label", i, rows));
    return labels;
}

std::vector<int32_t> readTrainingIndices(std::size_t rows) {
    ValueReader reader(kTrainingFile);
    const int32_t count = reader.nextInt(named("the training row count"));
    reader.checkCount("training row count", count);
    std::vector<int32_t> indices(count);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = reader.nextInt(nthOf("index", i, indices.size()));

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

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "svmeval: %s\n", error.what());
        return EXIT_FAILURE;
    }
}
