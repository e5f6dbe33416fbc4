// qxfolio: every operation of the library from the shell.
//
//   qxfolio VERB [arguments] [options]      qxfolio VERB --help
//
// Exit status: 0 done, 1 a file or an operation failed, 2 wrong command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "image/qxexception.h"
#include "image/qximage.h"
#include "image/qxlogger.h"
#include "tools/qxfolio/commands.h"

namespace {

std::vector<qxcli::Command> commandTable() {
    std::vector<qxcli::Command> table;
    qxcli::addImageCommands(table);
    qxcli::addLbpCommand(table);
    qxcli::addSvmCommands(table);
    return table;
}

void printOverview(std::FILE* out, const std::vector<qxcli::Command>& table) {
    std::fprintf(out, "usage: qxfolio VERB [arguments] [options]\n\nverbs:\n");
    for (const qxcli::Command& c : table) {
        const std::string summary = c.summary.substr(0, c.summary.find('\n'));
        std::fprintf(out, "  %-15s %s\n", c.name.c_str(), summary.c_str());
    }
    std::fprintf(out, "\n'qxfolio VERB --help' describes one verb. Exit status: 0 done, 1 failure,\n"
                      "2 wrong command line. QX_MAX_PIXELS caps the pixels of any decoded image.\n");
}

int run(const qxcli::Command& command, int argc, char** argv) {
    const std::string who = "qxfolio " + command.name;
    try {
        const qxcli::Args args = qxcli::parse(command, argc, argv, 2);
        if (args.has("help")) {
            std::fputs(qxcli::helpText(command).c_str(), stdout);
            return 0;
        }
        qxcli::applyLoadOptions(args);
        return command.run(args);
    } catch (const qxcli::UsageError& e) {
        std::fprintf(stderr, "%s: %s\nTry 'qxfolio %s --help'.\n", who.c_str(), e.what(), command.name.c_str());
        return 2;
    } catch (const qxcli::RunError& e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    } catch (const QxException& e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Every failure reaches the user once, through the verb's own message
    // naming the file; the library's log lines would repeat it (and would
    // land in standard output, which info --json keeps for JSON alone).
    QxLogger::qxGetInstance()->qxSetLogType(1);
    QxLogger::qxGetInstance()->qxSetLogLevel(4);
    std::string limitError;
    if (!qxApplyPixelLimitFromEnvironment(limitError)) {
        std::fprintf(stderr, "qxfolio: %s\n", limitError.c_str());
        return 2;
    }
    const std::vector<qxcli::Command> table = commandTable();
    if (argc < 2) {
        printOverview(stderr, table);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        printOverview(stdout, table);
        return 0;
    }
    for (const qxcli::Command& command : table) {
        if (command.name == verb) return run(command, argc, argv);
    }
    std::fprintf(stderr, "qxfolio: unknown verb '%s'; 'qxfolio --help' lists them\n", verb.c_str());
    return 2;
}
