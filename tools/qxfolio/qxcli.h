#ifndef QX_TOOLS_QXFOLIO_QXCLI_H
#define QX_TOOLS_QXFOLIO_QXCLI_H

// The command-line layer of qxfolio: a small parser for "verb, positional
// arguments, --options", the table of verbs, and the two error kinds that
// decide the exit status.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qxcli {

/// Wrong command line: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A failure while doing the work (a file, a format, a value in a file):
/// exit status 1. Library failures arrive as QxException and count the same.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Option {
    std::string name;       // "--global"
    std::string shortName;  // "-j" or empty
    std::string valueName;  // "T"; empty for a flag
    std::string help;
};

struct Args;

struct Command {
    std::string name;
    std::string synopsis;  // positional part, e.g. "IN OUT W H"
    std::string summary;
    std::vector<Option> options;
    int minPositional = 0;
    int maxPositional = 0;  // -1: no limit
    std::function<int(const Args&)> run;
    std::string details;  // further text for --help
};

/// The parsed command line of one verb.
struct Args {
    const Command* command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // options with a value, by long name
    std::map<std::string, bool> flags;          // flags given, by long name

    bool has(const std::string& name) const { return values.count(name) != 0 || flags.count(name) != 0; }
    std::string text(const std::string& name, const std::string& fallback = "") const;
    /// The option's integer value (or `fallback` when absent); outside
    /// lo..hi or not a number: UsageError naming the option.
    int64_t integer(const std::string& name, int64_t fallback, int64_t lo, int64_t hi) const;
    double real(const std::string& name, double fallback, double lo, double hi) const;
};

/// Whole-text conversions; `what` names the argument in the error.
int64_t parseInteger(const std::string& text, const std::string& what, int64_t lo, int64_t hi);
double parseReal(const std::string& text, const std::string& what, double lo, double hi);

/// Parses argv[first..argc) for `command`. "--help" or "-h" anywhere sets
/// the flag "help" and skips the positional count check.
Args parse(const Command& command, int argc, char** argv, int first);

/// The --help text of one verb.
std::string helpText(const Command& command);

/// "qxfolio VERB" while a verb runs ("qxfolio" before): every message to
/// the user starts with it.
const std::string& programName();
void setProgramName(const std::string& name);

/// Tells the user, on standard error, that `path` decoded although its data
/// are damaged (the result reflects the damaged image).
void warnDamaged(const std::string& path);

}  // namespace qxcli

#endif
