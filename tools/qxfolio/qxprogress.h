#ifndef QX_TOOLS_QXFOLIO_QXPROGRESS_H
#define QX_TOOLS_QXFOLIO_QXPROGRESS_H

// Progress of a batch on standard error. On a terminal one line redrawn in
// place; in a log (a cluster job's output file) a short line every 10 s, so
// a long job shows it is alive without filling the log; nothing with
// --quiet. Results never go through here.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace qxcli {

class Progress {
public:
    enum class Mode { Off, Terminal, Log };

    /// Off with `quiet`, else Terminal when standard error is a terminal,
    /// else Log.
    static Mode modeFor(bool quiet);

    /// `label` starts each line ("qxfolio lbp"); `total` counts files.
    /// `now` gives seconds from any fixed point (the steady clock when
    /// empty); `out` is where lines go.
    Progress(std::string label, std::size_t total, Mode mode, std::FILE* out = stderr,
             std::function<double()> now = {});

    /// `done` files of the total are finished.
    void update(std::size_t done);
    /// Clears a terminal line before another message is written.
    void clear();
    /// Ends the line on a terminal; in a log, a last line when any was written.
    void finish();

    static constexpr double kLogInterval = 10.0;  // seconds between log lines

private:
    std::string line(std::size_t done, double elapsed) const;

    std::string label;
    std::size_t total;
    Mode mode;
    std::FILE* out;
    std::function<double()> now;
    double start;
    double lastLine;
    std::size_t lastDone = 0;
    bool drawn = false;   // a terminal line is on screen
    bool logged = false;  // a log line was written
};

/// "2 h 05 min", "3 min 20 s", "42 s".
std::string humanDuration(double seconds);

}  // namespace qxcli

#endif
