// qxfolio report: the accuracy of a classification as text, a figure and a
// web page, from svmeval's confusion table or from classify's predictions.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image/qxexception.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxreport.h"

namespace qxcli {
namespace {

int runReport(const Args& args) {
    // positional[0] is read without a check, relying on the single positional argument that the
    // command's entry declares.
    const std::string& input = args.positional[0];
    const std::string classes = args.text("--classes");
    HtmlOptions html;
    html.thumbnailSize = static_cast<int>(args.integer("--thumbnail-size", 160, 16, 1024));
    // Zero thumbnails is allowed, while the thumbnail size must fall in 16..1024.
    html.thumbnailsPerCell = static_cast<int>(args.integer("--thumbnails", 60, 0, 1000000));

    Evaluation e;
    // The input's format decides whether --labels is required, for classify output, or refused,
    // for svmeval's table.
    if (looksLikeClassifyOutput(input)) {
        if (!args.has("--labels")) throw UsageError("--labels LABELS.csv is required with classify output");
        e = readClassifyEvaluation(input, args.text("--labels"), classes);
    } else {
        if (args.has("--labels")) throw UsageError("--labels goes with classify output, not with svmeval's table");
        e = readSvmEvaluation(input, classes);
    }
    const Metrics m = computeMetrics(e);
    // The text report is printed before the figure and the page are made, so a later failure still
    // leaves it on standard output.
    printTextReport(e, m);

    if (args.has("--png")) {
        QxImage figure;
        try {
            figure = drawConfusionFigure(e, m);
        } catch (const QxException& ex) {
            // Drawing errors become RunError with a "figure:" lead, so main exits with status 1
            // and names the step.
            throw RunError(std::string("figure: ") + ex.what());
        }
        saveImage(figure, args.text("--png"));
    }
    if (args.has("--html")) {
        const std::string path = args.text("--html");
        const std::string page = htmlReport(e, m, html);
        // Binary mode writes the page's bytes without newline translation.
        std::ofstream out(path, std::ios::binary);
        if (!out) throw RunError(path + ": cannot create");
        out << page;
        out.close();
        // Checked after close as well as after open, so a write or flush that fails is reported
        // instead of leaving a cut-short page.
        if (!out) throw RunError(path + ": write failed");
    }
    return 0;
}

}  // namespace

void addReportCommand(std::vector<Command>& table) {
    table.push_back(
        {"report", "tmp.txt|PREDICTIONS.csv", "Accuracy per class and overall, as text, a figure and a web page.",
         {{"--png", "", "FILE", "also draw the confusion figure (format by extension)"},
          {"--html", "", "FILE", "also write a self-contained web page with the misclassified pages"},
          {"--labels", "", "FILE", "true labels (FILE,LABEL CSV) for classify output; required with it"},
          {"--classes", "", "FILE", "class names, K<TAB>NAME lines (default: classes.txt beside tmp.txt)"},
          {"--thumbnails", "", "N", "thumbnails per table cell on the web page (default 60)"},
          {"--thumbnail-size", "", "PX", "longest side of a thumbnail (default 160)"}},
         1, 1, runReport,
         "The input is svmeval's tmp.txt, or classify's CSV (header 'path,label'). Beside tmp.txt\n"
         "report reads, when there: classes.txt (names), class.txt and training.txt (test rows per\n"
         "class: the counts, precision and F1), and data.txt, model.txt and test_paths.txt (the\n"
         "pages: each test row predicted again with the model). With classify output the pages\n"
         "and predictions come from the CSV and the true labels from --labels, matched by path,\n"
         "else by file name; pages without a label are left out. The overall accuracy is the\n"
         "share of test rows classified correctly."});
}

}  // namespace qxcli
