/*
 * Reports batch progress on a stdio stream. Progress records a start time and the time of the last
 * line, taken from the clock function it is given, and modeFor chooses the mode once. Each update
 * either redraws one terminal line at most ten times a second, appends a log line at most every
 * kLogInterval seconds, or only records the count when the mode is Off. Callers use clear before
 * printing other messages and finish at the end, so a terminal line is never left mixed with other
 * output.
 */
#include "tools/qxfolio/qxprogress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace qxcli {
namespace {

// Uses the steady clock, which changes to the wall clock cannot move, so elapsed times and rates
// stay monotone.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// isatty is asked about standard error, not about `out`, so the mode reflects the real stream even
// when a test passes another FILE.
Progress::Mode Progress::modeFor(bool quiet) {
    if (quiet) return Mode::Off;
    return ::isatty(STDERR_FILENO) == 1 ? Mode::Terminal : Mode::Log;
}

// lastLine starts equal to start, so in Log mode the first line appears only after kLogInterval
// seconds. A job shorter than that therefore writes no log lines and no closing summary.
Progress::Progress(std::string label, std::size_t total, Mode mode, std::FILE* out, std::function<double()> now)
    : label(std::move(label)), total(total), mode(mode), out(out), now(now ? std::move(now) : steadySeconds) {
    start = this->now();
    lastLine = start;
}

// Rounds to whole seconds and treats negative values as 0. For example, 7500 s gives "2 h 05 min",
// 200 s gives "3 min 20 s", and 59.4 s gives "59 s".
std::string humanDuration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[48];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, (s % 3600) / 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld s", s);
    }
    return text;
}

// The time left is the files remaining divided by the rate so far. For example, 50 of 200 done
// after 25 s is 2.0 files/s, so 150 / 2 = 75 s and the line ends "1 min 15 s left". This part is
// omitted once the batch is done or while the rate is still 0.
std::string Progress::line(std::size_t done, double elapsed) const {
    const double rate = elapsed > 0 ? done / elapsed : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %zu/%zu files, %.1f files/s", label.c_str(), done, total, rate);
    std::string result = text;
    if (done < total && rate > 0) result += ", " + humanDuration((total - done) / rate) + " left";
    return result;
}

void Progress::update(std::size_t done) {
    lastDone = done;
    if (mode == Mode::Off) return;
    const double t = now();
    if (mode == Mode::Terminal) {
        // Redrawing costs little, but ten times a second is all an eye reads.
        if (done != total && drawn && t - lastLine < 0.1) return;
        lastLine = t;
        // "\r" followed by the ANSI erase-line sequence returns to the start of the line and
        // clears it, so a shorter line leaves no old characters behind.
        std::fprintf(out, "\r\033[K%s", line(done, t - start).c_str());
        std::fflush(out);
        drawn = true;
        return;
    }
    if (t - lastLine < kLogInterval) return;
    lastLine = t;
    std::fprintf(out, "%s\n", line(done, t - start).c_str());
    std::fflush(out);
    logged = true;
}

void Progress::clear() {
    if (mode == Mode::Terminal && drawn) std::fprintf(out, "\r\033[K");
    drawn = false;
}

// In Log mode the closing summary uses the last count given to update, even with mode Off, and it
// is written only if some progress line was logged.
void Progress::finish() {
    if (mode == Mode::Terminal && drawn) std::fprintf(out, "\n");
    drawn = false;
    if (mode == Mode::Log && logged) {
        std::fprintf(out, "%s: %zu/%zu files in %s\n", label.c_str(), lastDone, total,
                     humanDuration(now() - start).c_str());
        logged = false;
    }
    std::fflush(out);
}

}  // namespace qxcli
