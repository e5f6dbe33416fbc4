#ifndef QX_TOOLS_QXFOLIO_QXCSV_H
#define QX_TOOLS_QXFOLIO_QXCSV_H

// The feature matrix and label files of qxfolio: comma-separated text, the
// first field a file path (quoted when it holds a comma, quote or line end).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxcli {

/// Writes "path,c0,c1,...\n" rows to a file or, for "-", standard output;
/// failures throw RunError naming the file.
class CsvWriter {
public:
    CsvWriter() = default;
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void open(const std::string& path);
    void row(const std::string& first, const std::vector<int32_t>& counts);
    void close();

private:
    std::string path;
    std::FILE* file = nullptr;
};

/// The fields of one CSV line ("" quoting, a doubled quote inside).
std::vector<std::string> splitCsvLine(const std::string& line);
/// `field` quoted for CSV when it needs it.
std::string csvField(const std::string& field);

/// Every non-empty line of a CSV file as fields; `lineNumbers` gets each
/// row's line number. A file that cannot be read throws RunError.
std::vector<std::vector<std::string>> readCsv(const std::string& path, std::vector<int>* lineNumbers = nullptr);

}  // namespace qxcli

#endif
