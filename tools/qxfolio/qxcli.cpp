// Command-line parsing for qxfolio. Written here rather than taken from a
// library: the tool needs only verbs, positionals and --name[=]value
// options, and owning the parser keeps exit statuses and messages exactly
// as documented (0 done, 1 failure, 2 wrong command line).
#include "tools/qxfolio/qxcli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qxcli {
namespace {

// A short name is compared only when it is non-empty, so an option without one matches only its
// long name.
const Option* findOption(const Command& command, const std::string& word) {
    for (const Option& option : command.options) {
        if (option.name == word || (!option.shortName.empty() && option.shortName == word)) return &option;
    }
    return nullptr;
}

bool isOptionWord(const std::string& word) {
    // "-5" and "-0.5" are values (a negative angle or K), not options.
    if (word.size() < 2 || word[0] != '-') return false;
    // "-j" counts as an option word, while "-5" and "-.5" are values. A lone "-" is shorter than
    // 2, so it reaches the command as a positional.
    const char c = word[1];
    return !(c >= '0' && c <= '9') && c != '.';
}

}  // namespace

int64_t parseInteger(const std::string& text, const std::string& what, int64_t lo, int64_t hi) {
    // strtoll sets errno only on overflow, so a stale ERANGE left from earlier would otherwise
    // reject a valid number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // *end != '\0' rejects trailing text such as "4x". Empty text needs its own test because
    // strtoll then leaves end at the terminating '\0'. Leading spaces are accepted by strtoll, so
    // " 4" reads as 4.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < lo || value > hi) {
        throw UsageError(what + " must be a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + text + "'");
    }
    return value;
}

double parseReal(const std::string& text, const std::string& what, double lo, double hi) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" and returns HUGE_VAL on overflow, and isfinite rejects all of
    // these without consulting errno.
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < lo || value > hi) {
        char range[96];
        std::snprintf(range, sizeof range, " must be a number from %g to %g", lo, hi);
        throw UsageError(what + range + ", not '" + text + "'");
    }
    return value;
}

std::string Args::text(const std::string& name, const std::string& fallback) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

int64_t Args::integer(const std::string& name, int64_t fallback, int64_t lo, int64_t hi) const {
    const auto it = values.find(name);
    // A present option is always range-checked. An absent one returns fallback unchecked, so
    // fallback must already lie in lo..hi.
    return it == values.end() ? fallback : parseInteger(it->second, name, lo, hi);
}

double Args::real(const std::string& name, double fallback, double lo, double hi) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : parseReal(it->second, name, lo, hi);
}

Args parse(const Command& command, int argc, char** argv, int first) {
    Args args;
    args.command = &command;
    bool optionsDone = false;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        // After "--", every word is positional, even one such as "-x".
        if (optionsDone || !isOptionWord(word)) {
            args.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsDone = true;
            continue;
        }
        // Help returns at once, skipping both errors for unknown options later on the line and the
        // positional count check.
        if (word == "--help" || word == "-h") {
            args.flags["help"] = true;
            return args;
        }
        std::string value;
        bool hasInlineValue = false;
        const std::size_t eq = word.find('=');
        // Only long options split at '='. "-j=4" goes on to the attached-short path, gets the
        // value "=4", and fails later as not a number.
        if (word.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
            hasInlineValue = true;
        }
        const Option* option = findOption(command, word);
        // word[1] != '-' keeps an unknown long word such as "--jobs4" from being cut into a short
        // option.
        if (option == nullptr && word[1] != '-' && word.size() > 2) {
            // "-j4": a short option with its value attached.
            option = findOption(command, word.substr(0, 2));
            if (option != nullptr && !option->valueName.empty()) {
                value = word.substr(2);
                hasInlineValue = true;
            } else {
                // A flag followed by extra characters, such as "-qx", is reported as the whole
                // unknown word.
                option = nullptr;
            }
        }
        if (option == nullptr) throw UsageError("unknown option " + word);
        if (option->valueName.empty()) {
            // A flag given an inline value, such as "--quiet=1", is refused rather than ignored.
            if (hasInlineValue) throw UsageError(option->name + " takes no value");
            args.flags[option->name] = true;
            continue;
        }
        if (!hasInlineValue) {
            if (i + 1 >= argc) throw UsageError(option->name + " needs a value (" + option->valueName + ")");
            // The next word is taken even when it starts with '-', so "--out -x" sets out to "-x".
            value = argv[++i];
        }
        // A repeated option keeps its last value.
        args.values[option->name] = value;
    }
    const int count = static_cast<int>(args.positional.size());
    // Counts are checked only after the whole line is read. A maxPositional of -1 means no upper
    // limit, and with min 2, max 2 and three words the error is "too many arguments".
    if (count < command.minPositional ||
        (command.maxPositional >= 0 && count > command.maxPositional)) {
        throw UsageError(count < command.minPositional ? "missing arguments" : "too many arguments");
    }
    return args;
}

std::string helpText(const Command& command) {
    std::string text = "usage: qxfolio " + command.name;
    if (!command.synopsis.empty()) text += " " + command.synopsis;
    if (!command.options.empty()) text += " [options]";
    text += "\n\n" + command.summary + "\n";
    if (!command.details.empty()) text += "\n" + command.details + "\n";
    // One column for the option names, as wide as the widest, so every
    // description starts at the same place.
    std::vector<std::string> lefts;
    // The help line takes part in the width, so it lines up with the options even when every
    // option is shorter.
    std::size_t width = std::string("  -h, --help").size();
    for (const Option& option : command.options) {
        std::string left = "  ";
        if (!option.shortName.empty()) left += option.shortName + ", ";
        left += option.name;
        if (!option.valueName.empty()) left += " " + option.valueName;
        width = std::max(width, left.size());
        lefts.push_back(left);
    }
    // Two spaces separate the widest name from its description.
    width += 2;
    text += "\noptions:\n";
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        // resize only pads here, because width is at least every left column's size.
        lefts[i].resize(width, ' ');
        text += lefts[i] + command.options[i].help + "\n";
    }
    std::string help = "  -h, --help";
    help.resize(width, ' ');
    text += help + "show this text\n";
    return text;
}

namespace {
std::string& currentProgramName() {
    // The function-local static is built on first call, so the name is ready even during other
    // files' static initialisation.
    static std::string name = "qxfolio";
    return name;
}
}  // namespace

const std::string& programName() { return currentProgramName(); }

void setProgramName(const std::string& name) { currentProgramName() = name; }

void warnDamaged(const std::string& path) {
    std::fprintf(stderr, "%s: warning: %s: the decoder reported damaged data\n", programName().c_str(), path.c_str());
}

}  // namespace qxcli
