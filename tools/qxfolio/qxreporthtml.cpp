// The web page of `qxfolio report --html`: one file that opens offline
// (style, script and thumbnails inline), prints, and shows the pages behind
// any cell of the confusion table on a click.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxexception.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxreport.h"

namespace qxcli {
namespace fs = std::filesystem;

namespace {

// Replaces the five characters that could end element text or a quoted attribute value; the output
// is used for both. Every other byte, UTF-8 included, passes through unchanged, so names in any
// script keep their letters.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Four decimals, so 0.123456 becomes "0.1235"; NaN and infinities become "-", which is what the
// tables show for undefined shares and metrics.
std::string fixed4(double v) {
    if (!std::isfinite(v)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// The background comes from shareColour, so a cell's colour matches the PNG figure. The text
// colour is chosen by weighted luminance: pure blue (0,0,255) scores about 29, under 140, and gets
// white text, while yellow (255,255,0) scores about 226 and gets near-black text.
std::string colourCss(double share) {
    unsigned char rgb[3];
    shareColour(share, rgb);
    const bool dark = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] < 140;
    char buf[64];
    std::snprintf(buf, sizeof buf, "background:#%02x%02x%02x;color:%s", rgb[0], rgb[1], rgb[2],
                  dark ? "#fff" : "#191919");
    return buf;
}

// Each pixel of the result the mean of the f x f source block it covers
// (fewer at the right and bottom edges), on raw rows of an 8- or 24-bit image.
QxImage shrinkByAveraging(const QxImage& src, int f) {
    // ch is bytes per pixel (1 for 8-bit, 3 for 24-bit), so the source must have whole-byte
    // pixels. The output size rounds up: w = 1000 and f = 7 give 143 columns, the last of which
    // covers only 6 source columns.
    const int w = src.qxGetWidth(), h = src.qxGetHeight(), ch = src.qxGetDepth() / 8;
    const int ow = (w + f - 1) / f, oh = (h + f - 1) / f;
    QxImage out(ow, oh, src.qxGetDepth());
    // sums holds one running total per output column and channel for the current band of f source
    // rows. cols counts the source pixels added to each column, and both are cleared for every
    // band.
    std::vector<uint32_t> sums(static_cast<std::size_t>(ow) * ch);
    std::vector<uint32_t> cols(ow);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(cols.begin(), cols.end(), 0);
        // Clips the last band at the bottom edge, so it may have fewer than f rows.
        const int y1 = std::min(h, (oy + 1) * f);
        for (int y = oy * f; y < y1; ++y) {
            const unsigned char* row = src.qxGetData() + static_cast<std::ptrdiff_t>(y) * src.qxGetRowBytes();
            for (int x = 0; x < w; ++x) {
                const int ox = x / f;
                for (int c = 0; c < ch; ++c) sums[ox * ch + c] += row[x * ch + c];
                // Counting pixels rather than assuming f x f makes the division below a true mean
                // for partial blocks at the right and bottom edges.
                ++cols[ox];
            }
        }
        unsigned char* dst = out.qxGetData() + static_cast<std::ptrdiff_t>(oy) * out.qxGetRowBytes();
        for (int ox = 0; ox < ow; ++ox) {
            // Adding half the divisor rounds to the nearest value: a sum of 10 over 4 pixels gives
            // (10 + 2) / 4 = 3.
            for (int c = 0; c < ch; ++c) dst[ox * ch + c] = static_cast<unsigned char>((sums[ox * ch + c] + cols[ox] / 2) / cols[ox]);
        }
    }
    return out;
}

// A private folder for the JPEG writer's files, removed with everything in it.
class ScratchDir {
public:
    // The process id and a random number go into the name, so runs at the same time get separate
    // folders. create_directories throws filesystem_error if the folder cannot be made.
    ScratchDir() {
        std::random_device rd;
        path = fs::temp_directory_path() /
               ("qxfolio-report-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Copying is forbidden, so only one object ever removes the folder.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    fs::path path;
};

// Reads the whole file as raw bytes. A file that cannot be opened leaves the stream false and
// throws RunError naming the path.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in) throw RunError(p.string() + ": cannot read");
    return s.str();
}

// Relative page paths are tried from the current folder, then from the
// folder of the report's input.
std::string resolvePage(const std::string& path, const std::string& baseDir) {
    // The error_code overload makes an unreadable location count as absent instead of throwing.
    // Absolute paths are returned as given. If neither the path nor baseDir/path exists, the
    // original path comes back, so the later load error names the page as the input wrote it.
    std::error_code ec;
    if (fs::exists(path, ec) || fs::path(path).is_absolute()) return path;
    const fs::path beside = fs::path(baseDir) / path;
    return fs::exists(beside, ec) ? beside.string() : path;
}

// The class names here (none, zero, selected, hidden, print-only, group, asc/desc) are the same
// ones htmlReport writes and the script toggles. Under print, every group shows and the controls
// and click notes are hidden.
const char* kStyle = R"css(
:root { font-family: system-ui, sans-serif; color: #191919; }
body { margin: 1.5em auto; max-width: 1200px; padding: 0 1em; }
h1 { font-size: 1.5em; margin-bottom: .2em; }
.summary { font-size: 1.15em; }
.sources { color: #555; font-size: .85em; }
table { border-collapse: collapse; margin: .5em 0; }
th, td { border: 1px solid #ccc; padding: .25em .5em; }
#confusion td { text-align: center; min-width: 3.2em; cursor: pointer; }
#confusion td .share { display: block; font-size: .75em; opacity: .85; }
#confusion td.zero { opacity: .55; }
#confusion td.none { background: #cdcdcd; color: #555; cursor: default; }
#confusion td.selected { outline: 3px solid #e6550d; outline-offset: -3px; }
#confusion th.corner { font-weight: normal; font-size: .8em; color: #555; }
#metrics td { text-align: right; font-variant-numeric: tabular-nums; }
#metrics td.name { text-align: left; }
#metrics th { cursor: pointer; user-select: none; }
#metrics th.asc::after { content: " \25B2"; }
#metrics th.desc::after { content: " \25BC"; }
.controls button, #show-all { margin-right: .3em; }
.controls button.active { font-weight: bold; }
.group { margin: 1em 0; }
.group h3 { font-size: 1em; margin: .3em 0; }
.group figure { display: inline-block; margin: .3em; vertical-align: top; width: 180px; }
.group img { display: block; max-width: 170px; max-height: 170px; border: 1px solid #aaa; }
.group figcaption { font-size: .75em; word-break: break-all; }
.missing { font-size: .8em; color: #a00; }
.hidden, .print-only { display: none; }
.tables { display: flex; flex-wrap: wrap; gap: 0 3em; align-items: flex-start; }
@media print {
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  .controls, #show-all, .hint, #pages-note { display: none; }
  .print-only { display: block; }
  .group h3 { break-after: avoid; }
  .group.hidden { display: block; }
  .group figure, tr { break-inside: avoid; }
  body { max-width: none; }
}
)css";

// Sorting the confusion table moves its rows and columns together, so the
// diagonal stays the diagonal; a click on a cell shows that cell's pages.
const char* kScript = R"js(
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const table = document.getElementById('confusion');
  function order(key) {
    const ks = data.classes.map((c, i) => i);
    const num = (v) => (v === null ? -1 : v);
    const by = {
      number: (a, b) => a - b,
      name: (a, b) => data.classes[a].localeCompare(data.classes[b], undefined, {numeric: true}) || a - b,
      recall: (a, b) => num(data.recall[b]) - num(data.recall[a]) || a - b,
      support: (a, b) => num(data.support[b]) - num(data.support[a]) || a - b,
    }[key];
    return ks.sort(by);
  }
  function reorder(key) {
    const ks = order(key);
    const head = table.tHead.rows[0];
    for (const k of ks) head.appendChild(head.querySelector('th[data-k="' + k + '"]'));
    const body = table.tBodies[0];
    for (const k of ks) {
      const row = body.querySelector('tr[data-k="' + k + '"]');
      for (const j of ks) row.appendChild(row.querySelector('td[data-k="' + j + '"]'));
      body.appendChild(row);
    }
    for (const b of document.querySelectorAll('.controls button')) b.classList.toggle('active', b.dataset.sort === key);
  }
  for (const b of document.querySelectorAll('.controls button')) b.addEventListener('click', () => reorder(b.dataset.sort));

  const note = document.getElementById('pages-note');
  const groups = Array.from(document.querySelectorAll('.group'));
  function showCell(td) {
    const a = td.parentElement.dataset.k, p = td.dataset.k;
    for (const c of table.querySelectorAll('td.selected')) c.classList.remove('selected');
    td.classList.add('selected');
    let shown = 0;
    for (const g of groups) {
      const mine = g.dataset.actual === a && g.dataset.predicted === p;
      g.classList.toggle('hidden', !mine);
      if (mine) shown = g.querySelectorAll('figure').length;
    }
    const what = 'actual ' + data.classes[a] + ', predicted ' + data.classes[p];
    if (a === p) note.textContent = what + ': correctly classified pages are not shown.';
    else if (!data.pagesKnown) note.textContent = what + ': the report does not know the pages.';
    else note.textContent = what + ': ' + shown + (shown === 1 ? ' page.' : ' pages.');
    document.getElementById('pages').scrollIntoView({block: 'start'});
  }
  table.addEventListener('click', (ev) => {
    const td = ev.target.closest('td');
    if (td && !td.classList.contains('none')) showCell(td);
  });
  const all = document.getElementById('show-all');
  if (all) all.addEventListener('click', () => {
    for (const g of groups) g.classList.remove('hidden');
    for (const c of table.querySelectorAll('td.selected')) c.classList.remove('selected');
    note.textContent = data.misclassifiedNote;
  });

  const metrics = document.getElementById('metrics');
  for (const th of metrics.tHead.rows[0].cells) {
    th.addEventListener('click', () => {
      const col = th.cellIndex, desc = th.classList.contains('asc');
      for (const h of metrics.tHead.rows[0].cells) h.classList.remove('asc', 'desc');
      th.classList.add(desc ? 'desc' : 'asc');
      const rows = Array.from(metrics.tBodies[0].rows);
      const key = (r) => r.cells[col].dataset.v;
      rows.sort((x, y) => {
        const u = key(x), v = key(y);
        const nu = Number(u), nv = Number(v);
        const c = (u !== '' && v !== '' && !isNaN(nu) && !isNaN(nv)) ? nu - nv
                : (u === '' ? -1 : v === '' ? 1 : u.localeCompare(v, undefined, {numeric: true}));
        return desc ? -c : c;
      });
      for (const r of rows) metrics.tBodies[0].appendChild(r);
    });
  }
})();
)js";

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            // '<' as an escape keeps "</script>" out of the inline data.
            char esc[8];
            // c is promoted to int, and %04x gives exactly four hex digits, which fits the 8-byte
            // buffer with its terminator.
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// JSON has no NaN, so undefined values become null. The script's num() maps null to -1, which puts
// such classes last when ordering by recall or support.
std::string jsonNumber(double v) { return std::isfinite(v) ? fixed4(v) : "null"; }

// 1 gives "1 page", while 0 and 2 give "0 pages" and "2 pages".
std::string pageWord(std::size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

}  // namespace

// Each three bytes become four digits. A leftover one or two bytes are padded with "==" or "=":
// "Ma" encodes as "TWE=", and "M" as "TQ==". The reserve is exactly the output length.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Writing i + 2 < size rather than i < size - 2 avoids unsigned wrap-around for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18], out += digits[(v >> 12) & 63], out += digits[(v >> 6) & 63], out += digits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += digits[v >> 18], out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string thumbnailJpeg(const std::string& path, int size) {
    // A function-local static is made on the first call and removed at program exit. Every call
    // writes and reads back the same thumb.jpg, so calls must not overlap.
    static ScratchDir scratch;
    QxImage image = loadImage(path);
    try {
        // 1-bit images become gray first because shrinkByAveraging works on whole bytes per pixel.
        if (image.qxGetDepth() == 1) image = QxBitsPerPixelConverter::qxBinary2Gray(image);
        const int longest = std::max(image.qxGetWidth(), image.qxGetHeight());
        // The factor is the rounded-up ratio: a longest side of 2500 and a size of 160 give f =
        // 16, so the result's longest side is 157, not over 160. Images already within size are
        // not enlarged.
        if (longest > size) image = shrinkByAveraging(image, (longest + size - 1) / size);
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
    // The thumbnail goes through a file because saveImage writes to a path; its bytes are then
    // read back for inlining.
    const fs::path out = scratch.path / "thumb.jpg";
    saveImage(image, out.string());
    return readBytes(out);
}

// Writes the page in one pass: head, summary, confusion table, per-class table, misclassified-page
// groups, then the JSON data and the script. The script finds its elements through the ids and the
// 0-based data-k, data-actual and data-predicted attributes written here.
std::string htmlReport(const Evaluation& e, const Metrics& m, const HtmlOptions& options) {
    const std::size_t k = e.classes();
    std::ostringstream h;
    // The policy lets the page load nothing from outside. Only the inline style, the inline script
    // and data: images are allowed, so it works offline.
    h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Confusion report</title>\n<style>" << kStyle << "</style>\n</head><body>\n"
      << "<h1>Confusion report</h1>\n<p class=\"summary\">";
    // An overall accuracy needs counts and at least one tested page; otherwise it says unknown.
    // The mean of classes is always printed and shows "-" when NaN.
    if (e.hasCounts() && m.tested > 0) {
        h << "Overall accuracy <b id=\"overall\">" << fixed4(m.overall) << "</b> (" << m.correct << " of "
          << m.tested << " test pages)";
    } else {
        h << "Overall accuracy unknown (no test page counts)";
    }
    h << " &middot; mean of classes <b id=\"mean\">" << fixed4(m.meanOfClasses) << "</b></p>\n";
    h << "<p class=\"sources\">From";
    for (std::size_t i = 0; i < e.sources.size(); ++i) h << (i ? ", " : " ") << escapeHtml(e.sources[i]);
    h << ".</p>\n";

    // The confusion table: actual classes down, predicted across.
    h << "<div class=\"tables\"><section><h2>Confusion table</h2>\n<div class=\"controls\">Order classes by: "
      << "<button data-sort=\"number\" class=\"active\">number</button><button data-sort=\"name\">name</button>"
      << "<button data-sort=\"recall\">recall</button><button data-sort=\"support\">support</button></div>\n"
      << "<table id=\"confusion\"><thead><tr><th class=\"corner\">actual &darr; predicted &rarr;</th>";
    for (std::size_t j = 0; j < k; ++j) {
        // Headings show the 1-based class number and the name (just the number when the name is
        // empty). data-k holds the 0-based index the script uses to move columns.
        h << "<th data-k=\"" << j << "\">" << j + 1 << " " << escapeHtml(e.names[j]) << "</th>";
    }
    h << "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < k; ++i) {
        h << "<tr data-k=\"" << i << "\"><th>" << i + 1 << " " << escapeHtml(e.names[i]) << "</th>";
        for (std::size_t j = 0; j < k; ++j) {
            const double v = e.shares[i][j];
            // A row without test pages has NaN shares. Its cells get class "none", which greys
            // them and which the script's click handler ignores.
            if (!std::isfinite(v)) {
                h << "<td data-k=\"" << j << "\" class=\"none\" title=\"no test pages\">-</td>";
                continue;
            }
            h << "<td data-k=\"" << j << "\"" << (v == 0 ? " class=\"zero\"" : "") << " data-share=\"" << fixed4(v)
              << "\"";
            if (e.hasCounts()) h << " data-count=\"" << e.counts[i][j] << "\"";
            h << " style=\"" << colourCss(v) << "\">";
            if (e.hasCounts()) h << e.counts[i][j];
            h << "<span class=\"share\">" << fixed4(v) << "</span></td>";
        }
        h << "</tr>\n";
    }
    h << "</tbody></table>\n<p class=\"hint\">Each cell: test pages, and their share of the row. "
         "Click a cell to see its pages.</p></section>\n";

    // Per class.
    h << "<section><h2>Per class</h2>\n<table id=\"metrics\"><thead><tr><th>class</th><th>name</th>"
      << "<th>precision</th><th>recall</th><th>F1</th><th>support</th></tr></thead><tbody>\n";
    // Non-finite values get an empty data-v, which the metrics sort places before every number
    // when ascending, while the cell shows "-".
    auto cell = [&](double v) {
        return "<td data-v=\"" + (std::isfinite(v) ? fixed4(v) : std::string()) + "\">" + fixed4(v) + "</td>";
    };
    // Without counts there is no precision, F1 or support, so those cells show "-", and the recall
    // column falls back to the table's diagonal.
    for (std::size_t i = 0; i < k; ++i) {
        const double nan = std::nan("");
        h << "<tr><td data-v=\"" << i + 1 << "\">" << i + 1 << "</td><td class=\"name\" data-v=\""
          << escapeHtml(e.names[i]) << "\">" << escapeHtml(e.names[i]) << "</td>"
          << cell(e.hasCounts() ? m.precision[i] : nan) << cell(e.hasCounts() ? m.recall[i] : m.accuracy[i])
          << cell(e.hasCounts() ? m.f1[i] : nan);
        if (e.hasCounts()) {
            h << "<td data-v=\"" << m.support[i] << "\">" << m.support[i] << "</td>";
        } else {
            h << "<td data-v=\"\">-</td>";
        }
        h << "</tr>\n";
    }
    h << "</tbody></table></section></div>\n";

    // The misclassified pages, one group per table cell.
    std::vector<std::vector<std::vector<const PageResult*>>> cells(k, std::vector<std::vector<const PageResult*>>(k));
    std::size_t wrong = 0;
    for (const PageResult& p : e.pages) {
        // Correct pages are skipped, so diagonal cells never have a group; the script tells the
        // reader so when such a cell is clicked.
        if (p.actual != p.predicted) cells[p.actual][p.predicted].push_back(&p), ++wrong;
    }
    // The same note is used in three places: the screen note, the print-only copy, and
    // misclassifiedNote in the JSON, which "Show all" puts back.
    std::string overview;
    if (e.pages.empty()) {
        overview = "The report does not know the pages (give it classify's output, or svm-inputs' test_paths.txt "
                   "with svmeval's model.txt).";
    } else if (wrong == 0) {
        overview = "No page was misclassified.";
    } else {
        overview = pageWord(wrong) + " misclassified; click a cell of the table to see only its pages.";
    }
    // On paper every group shows, whatever cell was clicked last.
    h << "<section id=\"pages\"><h2>Misclassified pages</h2>\n<p id=\"pages-note\">" << escapeHtml(overview)
      << "</p><p class=\"print-only\">" << escapeHtml(overview) << "</p>\n";
    // The button exists only when some group does; the script checks for it before attaching a
    // handler.
    if (wrong > 0) h << "<button id=\"show-all\">Show all</button>\n";
    // Groups come in row-major order. data-actual and data-predicted hold the same 0-based indices
    // as the table's data-k, and the script compares them as strings.
    for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t p = 0; p < k; ++p) {
            const auto& list = cells[a][p];
            if (list.empty()) continue;
            h << "<div class=\"group\" id=\"cell-" << a << "-" << p << "\" data-actual=\"" << a
              << "\" data-predicted=\"" << p << "\"><h3>actual " << escapeHtml(e.label(a)) << ", predicted "
              << escapeHtml(e.label(p)) << " (" << pageWord(list.size()) << ")</h3>\n";
            for (std::size_t n = 0; n < list.size(); ++n) {
                const std::string& path = list[n]->path;
                h << "<figure>";
                // Only the first thumbnailsPerCell pages of a cell get a picture: with 60, the
                // 61st page onward shows its path alone.
                if (n < static_cast<std::size_t>(options.thumbnailsPerCell)) {
                    try {
                        h << "<img alt=\"" << escapeHtml(path) << "\" src=\"data:image/jpeg;base64,"
                          << base64(thumbnailJpeg(resolvePage(path, e.baseDir), options.thumbnailSize)) << "\">";
                    } catch (const RunError& err) {
                        h << "<div class=\"missing\">" << escapeHtml(err.what()) << "</div>";
                    }
                }
                h << "<figcaption>" << escapeHtml(path) << "</figcaption></figure>\n";
            }
            h << "</div>\n";
        }
    }
    h << "</section>\n";

    // The numbers again for the script (ordering and notes).
    h << "<script type=\"application/json\" id=\"report-data\">{\"classes\":[";
    for (std::size_t i = 0; i < k; ++i) h << (i ? "," : "") << jsonString(e.label(i));
    h << "],\"recall\":[";
    // recall is taken from the diagonal (accuracy), so the "recall" ordering works even without
    // counts.
    for (std::size_t i = 0; i < k; ++i) h << (i ? "," : "") << jsonNumber(m.accuracy[i]);
    h << "],\"support\":[";
    // Without counts support is null, and ordering by support then keeps the class-number order
    // through its tie-break.
    for (std::size_t i = 0; i < k; ++i) {
        h << (i ? "," : "") << (e.hasCounts() ? std::to_string(m.support[i]) : std::string("null"));
    }
    h << "],\"pagesKnown\":" << (e.pages.empty() ? "false" : "true")
      << ",\"misclassifiedNote\":" << jsonString(overview) << "}</script>\n";
    // The script comes last because it looks up the tables, groups and data element as soon as it
    // runs.
    h << "<script>" << kScript << "</script>\n</body></html>\n";
    return h.str();
}

}  // namespace qxcli
