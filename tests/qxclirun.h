#ifndef QX_TESTS_QXCLIRUN_H
#define QX_TESTS_QXCLIRUN_H

// Running a program of the project from a test: its exit status and what it
// wrote to standard output and standard error.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct QxRunResult {
    int status;
    std::string out, err;
};

inline std::string qxSlurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string qxShellQuote(const std::string& s) { return "'" + s + "'"; }

/// Runs `program args...` in `cwd`; the two output streams pass through
/// files in `scratch`. `env` ("NAME=value ...") is set for the program alone.
inline QxRunResult qxRunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd, const std::filesystem::path& scratch,
                                const std::string& env = "") {
    std::string cmd = "cd " + qxShellQuote(cwd.string()) + " && " + env + " " + qxShellQuote(program);
    for (const auto& a : args) cmd += " " + qxShellQuote(a);
    const auto out = scratch / ".stdout", err = scratch / ".stderr";
    cmd += " >" + qxShellQuote(out.string()) + " 2>" + qxShellQuote(err.string());
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, qxSlurp(out), qxSlurp(err)};
}

#endif
