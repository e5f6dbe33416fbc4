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
    /// A row of feature values: whole numbers as integers, others with the
    /// 17 significant digits that read back to the same double.
    void row(const std::string& first, const std::vector<double>& values, bool integers);
    /// A line "# text" (readCsv skips it).
    void comment(const std::string& text);
    void close();

private:
    std::string path;
    std::FILE* file = nullptr;
};

/// "v," per value: "%.0f," when `integers` (counts), else "%.17g,".
std::string featureText(const std::vector<double>& values, bool integers);

/// The fields of one CSV line ("" quoting, a doubled quote inside).
std::vector<std::string> splitCsvLine(const std::string& line);
/// `field` quoted for CSV when it needs it.
std::string csvField(const std::string& field);

/// Every non-empty line of a CSV file not starting with '#' as fields; `lineNumbers` gets each
/// row's line number. A file that cannot be read throws RunError.
std::vector<std::vector<std::string>> readCsv(const std::string& path, std::vector<int>* lineNumbers = nullptr);

}  // namespace qxcli

#endif
