/*
 * Reads and writes comma-separated rows whose first field is quoted only when it needs to be.
 * CsvWriter holds a FILE set by open, writes rows and "#" comments with fwrite, and reports write
 * errors only in close; the destructor closes the file without checking. readCsv skips blank and
 * "#" lines and splits the rest with splitCsvLine, which undoes the quoting of csvField.
 */
#include "tools/qxfolio/qxcsv.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "features/qxlbpextractor.h"
#include "tools/qxfolio/qxcli.h"

namespace qxcli {

CsvWriter::~CsvWriter() {
    // stdout is never closed, since open may have pointed file at it.
    if (file != nullptr && file != stdout) std::fclose(file);
}

void CsvWriter::open(const std::string& name) {
    path = name;
    // "-" selects standard output, and path becomes a readable name for error messages.
    if (name == "-") {
        path = "standard output";
        file = stdout;
        return;
    }
    file = std::fopen(name.c_str(), "w");
    if (file == nullptr) throw RunError(name + ": cannot create: " + std::strerror(errno));
}

void CsvWriter::row(const std::string& first, const std::vector<int32_t>& counts) {
    std::string line = csvField(first) + ",";
    line += QxLBPExtractor::qxHistogramText(counts);  // "c0,c1,...,c255,"
    // The trailing comma becomes the line end: "a.png," + "3,0,...,7," gives "a.png,3,0,...,7\n".
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), file);
}

void CsvWriter::comment(const std::string& text) {
    const std::string line = "# " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
}

void CsvWriter::row(const std::string& first, const std::vector<double>& values, bool integers) {
    std::string line = csvField(first);
    line += ',';
    line += featureText(values, integers);  // "v0,v1,...,vn,"
    // With no values, the comma after the first field becomes the newline, leaving "name\n".
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), file);
}

std::string featureText(const std::vector<double>& values, bool integers) {
    std::string text;
    char item[40];
    for (const double v : values) {
        if (integers) {
            // %.0f rounds, so 2.6 prints as "3". The integer form is exact only for whole values.
            std::snprintf(item, sizeof item, "%.0f,", v);
        } else {
            std::snprintf(item, sizeof item, "%.17g,", v);
        }
        text += item;
    }
    return text;
}

void CsvWriter::close() {
    std::FILE* f = file;
    // file is cleared first, so if close throws, the destructor has nothing left to close a second
    // time.
    file = nullptr;
    // The error flag is read before fclose, because the stream cannot be queried once it is
    // closed.
    const bool ok = std::ferror(f) == 0;
    if ((f == stdout ? std::fflush(f) : std::fclose(f)) != 0 || !ok) throw RunError(path + ": write failed");
}

std::string csvField(const std::string& field) {
    // Fields without a comma, quote or line end pass unchanged. Otherwise quotes are doubled and
    // the field is wrapped: x"y,z becomes "x""y,z".
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> splitCsvLine(const std::string& line) {
    // Starting with one empty field means an empty line yields one field and "a," yields two.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<std::vector<std::string>> readCsv(const std::string& path, std::vector<int>* lineNumbers) {
    std::ifstream in(path);
    if (!in) throw RunError(path + ": cannot read: " + std::strerror(errno));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // This strips the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines and comments ("# lbp ..." naming the feature settings) are not rows.
        if (line.empty() || line[0] == '#') continue;
        rows.push_back(splitCsvLine(line));
        if (lineNumbers != nullptr) lineNumbers->push_back(number);
    }
    // bad() is tested rather than fail(), because getline sets failbit at a normal end of file.
    if (in.bad()) throw RunError(path + ": read failed");
    return rows;
}

}  // namespace qxcli
