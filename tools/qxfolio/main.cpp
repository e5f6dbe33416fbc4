// qxfolio: every operation of the library from the shell.
//
//   qxfolio VERB [arguments] [options]      qxfolio VERB --help
//   qxfolio help VERB                        qxfolio --version
//
// Exit status: 0 done, 1 a file or an operation failed, 2 wrong command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "image/qxexception.h"
#include "image/qximage.h"
#include "image/qxlogger.h"
#include "imageio/qxusermessage.h"
#include "imageio/qxloadoptions.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxversion.h"

namespace {

// A folder of scans with a few transparent pages must not stop a batch, so
// the verbs that load images composite alpha onto white unless told not to.
const qxcli::Option kNoFlatten{"--no-flatten", "", "",
                               "keep alpha as the library does by default (PNG refused, TIFF alpha dropped)"};

std::vector<qxcli::Command> commandTable() {
    std::vector<qxcli::Command> table;
    qxcli::addImageCommands(table);
    qxcli::addLbpCommand(table);
    for (qxcli::Command& command : table) command.options.push_back(kNoFlatten);  // every verb so far loads
    qxcli::addSvmCommands(table);
    qxcli::addReportCommand(table);
    qxcli::addClassifyCommands(table);
    return table;
}

// The first sentence of a summary, on one line ("." ends it when a space or
// the end follows, so "0..255" and "5 x 5" stay whole).
std::string firstSentence(const std::string& summary) {
    std::string text;
    for (std::size_t i = 0; i < summary.size(); ++i) {
        const char c = summary[i] == '\n' ? ' ' : summary[i];
        text += c;
        if (c == '.' && (i + 1 == summary.size() || summary[i + 1] == ' ' || summary[i + 1] == '\n')) break;
    }
    return text;
}

// Words of `text` filled into lines of at most `width` columns; the lines
// after the first start with `indent` spaces. A word is never split.
std::string wrap(const std::string& text, std::size_t indent, std::size_t width) {
    std::string out, line;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// Set before any verb starts its threads, which read the process-wide default.
void applyFlattening(const qxcli::Args& args) {
    QxLoadOptions options = qxGetDefaultLoadOptions();
    options.flattenAlpha = !args.has("--no-flatten");
    qxSetDefaultLoadOptions(options);
}

void printOverview(std::FILE* out, const std::vector<qxcli::Command>& table) {
    std::fprintf(out, "usage: qxfolio VERB [arguments] [options]\n\nverbs:\n");
    std::size_t nameWidth = 0;
    for (const qxcli::Command& c : table) nameWidth = std::max(nameWidth, c.name.size());
    const std::size_t indent = 2 + nameWidth + 2;
    for (const qxcli::Command& c : table) {
        std::fprintf(out, "  %-*s  %s\n", static_cast<int>(nameWidth), c.name.c_str(),
                     wrap(firstSentence(c.summary), indent, 79).c_str());
    }
    std::fprintf(out, "\n'qxfolio help VERB' or 'qxfolio VERB --help' describes one verb; 'qxfolio --version'\n"
                      "names the versions of the program and its libraries. Exit status: 0 done, 1 failure,\n"
                      "2 wrong command line. QX_MAX_PIXELS caps the pixels of any decoded image.\n");
}

int run(const qxcli::Command& command, int argc, char** argv, int first) {
    const std::string who = "qxfolio " + command.name;
    qxcli::setProgramName(who);
    try {
        const qxcli::Args args = qxcli::parse(command, argc, argv, first);
        if (args.has("help")) {
            std::fputs(qxcli::helpText(command).c_str(), stdout);
            return 0;
        }
        applyFlattening(args);
        qxcli::applyLoadOptions(args);
        return command.run(args);
    } catch (const qxcli::UsageError& e) {
        std::fprintf(stderr, "%s: %s\nTry 'qxfolio %s --help'.\n", who.c_str(), e.what(), command.name.c_str());
        return 2;
    } catch (const qxcli::RunError& e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    } catch (const QxException& e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), qxUserText(e.what()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Every failure reaches the user once, through the verb's own message
    // naming the file; the library's log lines would repeat it. Should they
    // ever be enabled, they go to standard error: standard output carries
    // results alone (info --json keeps it for JSON).
    QxLogger::qxGetInstance()->qxSetLogType(1);
    QxLogger::qxGetInstance()->qxSetLogLevel(4);
    std::string limitError;
    if (!qxApplyPixelLimitFromEnvironment(limitError)) {
        std::fprintf(stderr, "qxfolio: %s\n", limitError.c_str());
        return 2;
    }
    // Verbs that work through many files reuse one file's buffers for the next.
    qxKeepFreedMemoryForReuse();
    const std::vector<qxcli::Command> table = commandTable();
    if (argc < 2) {
        printOverview(stderr, table);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb == "--version" || verb == "-V") {
        std::fputs(qxcli::versionText().c_str(), stdout);
        return 0;
    }
    const bool helpVerb = verb == "help" && argc > 2;
    if (!helpVerb && (verb == "--help" || verb == "-h" || verb == "help")) {
        printOverview(stdout, table);
        return 0;
    }
    // "qxfolio help VERB" is "qxfolio VERB --help".
    const std::string name = helpVerb ? argv[2] : verb;
    for (const qxcli::Command& command : table) {
        if (command.name != name) continue;
        if (!helpVerb) return run(command, argc, argv, 2);
        char helpFlag[] = "--help";
        char* helpArgv[] = {argv[0], argv[2], helpFlag};
        return run(command, 3, helpArgv, 2);
    }
    std::fprintf(stderr, "qxfolio: unknown verb '%s'; 'qxfolio --help' lists them\n", name.c_str());
    return 2;
}
