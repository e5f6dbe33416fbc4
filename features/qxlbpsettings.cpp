// The settings of a feature vector and their one-line text form, which goes
// into matrix files and models so that the same features can be made again.
#include "features/qxlbpsettings.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "features/qxlbpcircular.h"
#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxlbpsettings";

// Every parse and validation error goes through here, so all of them carry code 7 and the
// "<QxLBPSettings> " prefix.
[[noreturn]] void fail(const std::string& what) { QX_THROW(7, "<QxLBPSettings> " + what); }

// The shortest decimal form that reads back to the same double.
std::string realText(double value) {
    char text[40];
    // Tries 1 to 17 significant digits and keeps the first form that strtod reads back to the same
    // double. For example, 1.5 prints as "2" at one digit, which fails the check, then as "1.5" at
    // two digits. For NaN the comparison never holds, so the 17-digit form is returned.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// Whole-text conversions: leading or trailing junk is an error.
bool toInt(const std::string& text, int64_t& out) {
    // strtoll would skip leading blanks, so a leading space is refused here, and trailing junk is
    // caught by *end. " 5" and "12a" both fail. errno is cleared first so that ERANGE on an
    // out-of-range value is seen.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = v;
    return true;
}

bool toReal(const std::string& text, double& out) {
    // strtod accepts "inf", "nan" and overflowing text such as "1e999" (which gives HUGE_VAL). The
    // isfinite test refuses all of them, so no errno check is needed.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
}

int32_t intIn(const std::string& text, const std::string& what, int64_t lo, int64_t hi) {
    int64_t v = 0;
    // The range test is done in 64 bits before narrowing, so with int32 bounds the cast below
    // keeps the value.
    if (!toInt(text, v) || v < lo || v > hi) {
        fail(what + " must be an integer in " + std::to_string(lo) + ".." + std::to_string(hi) + ", not '" + text +
             "'");
    }
    return static_cast<int32_t>(v);
}

// "A<sep>B" split at the first `sep`; fails naming `what` without one.
std::pair<std::string, std::string> splitPair(const std::string& text, char sep, const std::string& what) {
    // Splits at the first separator only. "2x2x2" gives "2" and "2x2", and the second part is then
    // refused by intIn.
    const std::size_t at = text.find(sep);
    if (at == std::string::npos) fail(what + " must be of the form A" + sep + "B, not '" + text + "'");
    return {text.substr(0, at), text.substr(at + 1)};
}
}  // namespace

std::string QxLBPSettings::qxScalesText(const std::vector<std::pair<int32_t, double>>& scales) {
    std::string text;
    for (const auto& [p, r] : scales) {
        if (!text.empty()) text += ',';
        text += std::to_string(p) + ':' + realText(r);
    }
    return text;
}

std::vector<std::pair<int32_t, double>> QxLBPSettings::qxParseScales(const std::string& text) {
    std::vector<std::pair<int32_t, double>> scales;
    std::size_t start = 0;
    while (true) {
        // Every comma starts a new item, so "" or a trailing comma as in "8:1," yields an empty
        // item, which splitPair refuses. "8:1,16:2" gives {(8, 1.0), (16, 2.0)}.
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto [p, r] = splitPair(item, ':', "a scale");
        double radius = 0;
        // The form !(radius > 0) also refuses NaN, although toReal has already refused non-finite
        // text.
        if (!toReal(r, radius) || !(radius > 0)) fail("the radius of scale '" + item + "' must be a number > 0");
        scales.emplace_back(intIn(p, "the points of scale '" + item + "'", 1, 32), radius);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return scales;
}

void QxLBPSettings::qxValidate() const {
    if (size < 1) fail("size must be at least 1, not " + std::to_string(size));
    if (gridColumns < 1 || gridRows < 1) {
        fail("the grid needs at least one cell, not " + std::to_string(gridColumns) + "x" + std::to_string(gridRows));
    }
    // Each grid side must be at most size, so every cell gets at least one pixel along that side.
    if (gridColumns > size || gridRows > size) {
        fail("a " + std::to_string(gridColumns) + "x" + std::to_string(gridRows) +
             " grid has more cells than a side of " + std::to_string(size) + " pixels");
    }
    if (qxIsBasic()) {
        if (!scales.empty() || gridColumns != 1 || gridRows != 1 || normalize || varBins != 0) {
            fail("the basic method takes no scales, grid, normalisation or var settings");
        }
        return;
    }
    const QxLBPCircular::Method m = QxLBPCircular::qxMethod(method);
    if (scales.empty()) fail("method " + method + " needs at least one (P, R) scale");
    for (const auto& [p, r] : scales) {
        if (p < 1 || p > 32) fail("P must be in 1..32, not " + std::to_string(p));
        if (!std::isfinite(r) || !(r > 0)) fail("R must be a number > 0, not " + realText(r));
        // Default and ror have 2^P bins per histogram: P = 24 gives 16777216 bins, and P = 25 is
        // refused.
        if ((m == QxLBPCircular::QX_LBP_DEFAULT || m == QxLBPCircular::QX_LBP_ROR) && p > 24) {
            fail("a " + method + " histogram has 2^P bins; P must be at most 24, not " + std::to_string(p));
        }
    }
    // Var needs a bin count and a range. Every other method must leave all three var fields at
    // zero, so stray var settings are refused rather than ignored.
    if (m == QxLBPCircular::QX_LBP_VAR) {
        if (varBins < 1) fail("method var needs a bin count (var-bins >= 1)");
        if (!std::isfinite(varLow) || !std::isfinite(varHigh) || !(varLow < varHigh)) {
            fail("method var needs a range LO:HI with LO < HI, not " + realText(varLow) + ":" + realText(varHigh));
        }
    } else if (varBins != 0 || varLow != 0 || varHigh != 0) {
        fail("var-bins and var-range are only for method var");
    }
}

std::size_t QxLBPSettings::qxFeatureLength() const {
    // Validates first, so refused settings throw here instead of giving a length.
    qxValidate();
    if (qxIsBasic()) return 256;
    const QxLBPCircular::Method m = QxLBPCircular::qxMethod(method);
    std::size_t perCell = 0;
    for (const auto& scale : scales) {
        // Example: uniform with scales 8:1,16:2 and grid 2x2 gives (8+2) + (16+2) = 28 per cell,
        // times 4 cells = 112. Var contributes varBins per scale whatever P is.
        perCell += m == QxLBPCircular::QX_LBP_VAR ? static_cast<std::size_t>(varBins)
                                                  : QxLBPCircular::qxBinCount(scale.first, m);
    }
    return perCell * static_cast<std::size_t>(gridColumns) * static_cast<std::size_t>(gridRows);
}

std::string QxLBPSettings::qxToLine() const {
    std::string line = "size=" + std::to_string(size) + " method=" + method;
    // Basic stops after size and method, matching qxValidate's rule that basic carries no other
    // setting. Circular lines always name grid and normalize, so the line is complete without
    // relying on defaults.
    if (qxIsBasic()) return line;
    line += " scales=" + qxScalesText(scales);
    line += " grid=" + std::to_string(gridColumns) + "x" + std::to_string(gridRows);
    line += normalize ? " normalize=l1" : " normalize=none";
    if (method == "var") {
        line += " var-bins=" + std::to_string(varBins) + " var-range=" + realText(varLow) + ":" + realText(varHigh);
    }
    return line;
}

QxLBPSettings QxLBPSettings::qxParseLine(const std::string& line) {
    std::string text = line;
    // The rfind at position 0 is a prefix test: only a leading "# lbp " is removed.
    if (text.rfind("# lbp ", 0) == 0) text.erase(0, 6);
    QxLBPSettings settings;
    bool sawMethod = false;
    std::istringstream words(text);
    std::string word;
    // Words are split on whitespace and each must contain '='. A repeated key keeps its last
    // value, so "size=1 size=2" gives size 2.
    while (words >> word) {
        const auto [key, value] = splitPair(word, '=', "a setting");
        if (key == "size") {
            settings.size = intIn(value, "size", 1, INT32_MAX);
        } else if (key == "method") {
            settings.method = value;
            sawMethod = true;
        } else if (key == "scales") {
            settings.scales = qxParseScales(value);
        } else if (key == "grid") {
            const auto [g, h] = splitPair(value, 'x', "grid");
            settings.gridColumns = intIn(g, "the grid columns", 1, INT32_MAX);
            settings.gridRows = intIn(h, "the grid rows", 1, INT32_MAX);
        } else if (key == "normalize") {
            if (value != "none" && value != "l1") fail("normalize must be none or l1, not '" + value + "'");
            settings.normalize = value == "l1";
        } else if (key == "var-bins") {
            // qxFromOptions caps var-bins at 2^24; here the upper bound is INT32_MAX.
            settings.varBins = intIn(value, "var-bins", 1, INT32_MAX);
        } else if (key == "var-range") {
            const auto [lo, hi] = splitPair(value, ':', "var-range");
            if (!toReal(lo, settings.varLow) || !toReal(hi, settings.varHigh)) {
                fail("var-range must be LO:HI with two numbers, not '" + value + "'");
            }
        } else {
            fail("unknown setting '" + key + "'");
        }
    }
    // Without this check a line naming no method would silently become basic through the default.
    if (!sawMethod) fail("the line names no method: '" + line + "'");
    // Validation comes after every key is read, because some rules span keys, such as grid sides
    // against size.
    settings.qxValidate();
    return settings;
}

QxLBPSettings QxLBPSettings::qxFromOptions(const std::map<std::string, std::string>& options, int32_t size) {
    QxLBPSettings settings;
    settings.size = size;
    // No options at all means basic at `size`, with every other field at its default.
    if (options.empty()) {
        settings.qxValidate();
        return settings;
    }
    // Gives a pointer to the option's value, or null when the option is absent.
    const auto value = [&](const char* name) -> const std::string* {
        const auto found = options.find(name);
        return found == options.end() ? nullptr : &found->second;
    };
    // Names are all checked before any value is parsed, so an unknown name is reported ahead of a
    // bad value.
    for (const auto& option : options) {
        static const char* const kNames[] = {"method", "points", "radius", "scales", "grid",
                                             "normalize", "var-bins", "var-range"};
        if (std::find(std::begin(kNames), std::end(kNames), option.first) == std::end(kNames)) {
            fail("unknown option '" + option.first + "'");
        }
    }
    settings.method = value("method") != nullptr ? *value("method") : "uniform";
    if (value("scales") != nullptr) {
        if (value("points") != nullptr || value("radius") != nullptr) fail("give scales or points and radius, not both");
        settings.scales = qxParseScales(*value("scales"));
    } else if (!settings.qxIsBasic() || value("points") != nullptr || value("radius") != nullptr) {
        const int32_t points = value("points") != nullptr ? intIn(*value("points"), "P (points)", 1, 32) : 8;
        double radius = 1;
        if (value("radius") != nullptr && (!toReal(*value("radius"), radius) || !(radius > 0))) {
            fail("R (radius) must be a number > 0, not '" + *value("radius") + "'");
        }
        settings.scales = {{points, radius}};
    }
    if (value("grid") != nullptr) {
        const auto [g, h] = splitPair(*value("grid"), 'x', "grid");
        settings.gridColumns = intIn(g, "the grid columns", 1, INT32_MAX);
        settings.gridRows = intIn(h, "the grid rows", 1, INT32_MAX);
    }
    if (value("normalize") != nullptr) {
        const std::string& n = *value("normalize");
        if (n != "none" && n != "l1") fail("normalize must be none or l1, not '" + n + "'");
        settings.normalize = n == "l1";
    }
    if (value("var-bins") != nullptr) settings.varBins = intIn(*value("var-bins"), "var-bins", 1, 1 << 24);
    if (value("var-range") != nullptr) {
        const auto [lo, hi] = splitPair(*value("var-range"), ':', "var-range");
        if (!toReal(lo, settings.varLow) || !toReal(hi, settings.varHigh)) {
            fail("var-range must be LO:HI with two numbers, not '" + *value("var-range") + "'");
        }
    } else if (settings.method == "var") {
        // Only the upper end is filled in; varLow stays 0.
        settings.varHigh = 16256.25;  // 127.5^2: half the samples 0, half 255
    }
    // Checked before qxValidate so the message names the var-bins option.
    if (settings.method == "var" && settings.varBins == 0) fail("method var needs a bin count (var-bins)");
    settings.qxValidate();
    return settings;
}
