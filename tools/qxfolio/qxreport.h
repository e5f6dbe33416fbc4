#ifndef QX_TOOLS_QXFOLIO_QXREPORT_H
#define QX_TOOLS_QXFOLIO_QXREPORT_H

// What `qxfolio report` knows about one evaluation, gathered from whichever
// files the run left (svmeval's table and the files beside it, or classify's
// predictions and a labels file), and the three forms it is shown in: text,
// a PNG figure and a self-contained web page. Every form reads its numbers
// from the one Evaluation, so they cannot disagree.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "image/qximage.h"

namespace qxcli {

/// Labels by file: exact path first, else the file name when exactly one
/// labelled file has it. Reads "FILE,LABEL" rows (a header "file,label" is
/// skipped); a malformed row throws RunError naming the file and line.
class LabelIndex {
public:
    explicit LabelIndex(const std::string& labelsPath);
    /// The label of `file`, or null when it has none (or an ambiguous name).
    const std::string* find(const std::string& file) const;

private:
    std::map<std::string, std::string> byPath;
    std::map<std::string, std::vector<std::string>> byName;
};

/// Class names in label order: sorted, numerically when every name is an integer.
std::vector<std::string> classOrder(std::vector<std::string> names);

/// One test page: its path and the 0-based actual and predicted classes.
struct PageResult {
    std::string path;
    int actual = 0;
    int predicted = 0;
};

struct Evaluation {
    std::vector<std::string> names;              // K class names ("" when unknown)
    std::vector<std::vector<double>> shares;     // K x K row shares; a row without test pages is NaN
    std::vector<std::vector<int64_t>> counts;    // K x K test pages; empty when not known
    std::vector<PageResult> pages;               // empty when the pages are not known
    std::vector<std::string> sources;            // the files the numbers came from, for the page header
    std::string baseDir;                         // where relative page paths are also looked up

    std::size_t classes() const { return shares.size(); }
    bool hasCounts() const { return !counts.empty(); }
    /// The name to show for class k (0-based): its name, else its number.
    std::string label(std::size_t k) const;
};

/// Per-class and overall figures. Undefined ratios (precision of a class
/// never predicted, recall of one without test pages) are NaN.
struct Metrics {
    std::vector<double> precision, recall, f1;
    std::vector<int64_t> support;  // empty without counts
    std::vector<double> accuracy;  // the table's diagonal (recall, also without counts)
    double meanOfClasses = 0;      // mean diagonal over classes with test pages; NaN when none
    double overall = 0;            // correct / total test pages; NaN without counts
    int64_t tested = 0;
    int64_t correct = 0;
};

Metrics computeMetrics(const Evaluation& e);

/// svmeval's tmp.txt (a square table of shares). Beside it, when present:
/// classes.txt (names), class.txt + training.txt (test pages per class, from
/// which the counts follow), and data.txt + model.txt + test_paths.txt (the
/// pages: each test row predicted again with the saved model; used only when
/// the predictions reproduce the table, with a warning on standard error
/// otherwise). `classesPath` overrides classes.txt when not empty.
Evaluation readSvmEvaluation(const std::string& tablePath, const std::string& classesPath);

/// Each row predicted with svmeval's model file (features as nodes 0..F-1),
/// classes 1..`classes`. The file is checked before libsvm reads it (a
/// C-SVC with an RBF kernel and `classes` classes, counts that add up, well
/// formed support vectors); any fault is a RunError naming it.
std::vector<long> predictRows(const std::string& modelPath, std::size_t classes,
                              const std::vector<std::vector<double>>& rows);

/// classify's "path,label[,...]" CSV joined with the true labels.
/// Pages without a true label are left out (counted on standard error).
Evaluation readClassifyEvaluation(const std::string& predictionsPath, const std::string& labelsPath,
                                  const std::string& classesPath);

/// True when the file's first line is classify's "path,label..." header.
bool looksLikeClassifyOutput(const std::string& path);

/// The text report on standard output (the same numbers as the other forms).
void printTextReport(const Evaluation& e, const Metrics& m);

/// The figure: the table as coloured cells with their shares, class names
/// on both axes, axis titles, a colour scale, the accuracy in the title and
/// a legend for classes without test pages. 24-bit RGB.
QxImage drawConfusionFigure(const Evaluation& e, const Metrics& m);

/// The colour of a share 0..1 in the figure and on the web page (RGB).
void shareColour(double share, unsigned char rgb[3]);

struct HtmlOptions {
    int thumbnailSize = 160;      // longest side in pixels
    int thumbnailsPerCell = 60;   // further pages are listed by path only
};

/// The web page: one self-contained HTML document (inline style, script and
/// pictures) with the confusion table, per-class metrics and, when the
/// pages are known, thumbnails of the misclassified ones per table cell.
std::string htmlReport(const Evaluation& e, const Metrics& m, const HtmlOptions& options);

/// Standard base64 (RFC 4648, with padding).
std::string base64(const std::string& bytes);

/// A JPEG thumbnail of the image file at `path` (its longest side at most
/// `size` pixels, each pixel the mean of the source pixels it covers), made
/// with the library's reader and JPEG writer; failures as RunError.
std::string thumbnailJpeg(const std::string& path, int size);

}  // namespace qxcli

#endif
