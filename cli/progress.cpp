/*
 * Builds a throttled progress line on standard error from counters the caller keeps in Progress.
 * progressShow works out the rate and the time left, then either overwrites the terminal's current
 * line or prints a new one. An overwritten line ends without a newline, so g_drawn remembers it
 * until progressClear wipes it.
 */
#include "cli/progress.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Progress on a terminal is redrawn this often; otherwise one line per period.
constexpr double kTerminalPeriod = 0.25;
constexpr double kLogPeriod = 10;

bool g_drawn = false;  // a line drawn in place is on the terminal

}  // namespace

void progressClear() {
    if (g_drawn) {
        std::fputs("\r\033[K", stderr);
        g_drawn = false;
    }
}

double progressElapsed(const Progress& progress) {
    return std::chrono::duration<double>(Clock::now() - progress.start).count();
}

// The unit is chosen after rounding to whole seconds, so 59.6 gives "1m00s", not "59.6s"; 3725
// gives "1h02m05s".
std::string durationText(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm%02lds", total / 3600, total / 60 % 60,
                      total % 60);
    } else if (total >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    }
    return text;
}

void progressShow(Progress& progress, int done) {
    const Clock::time_point now = Clock::now();
    const double sinceShown = std::chrono::duration<double>(now - progress.shown).count();
    if (sinceShown < (progress.onTerminal ? kTerminalPeriod : kLogPeriod)) {
        return;
    }
    progress.shown = now;
    const double elapsed = std::chrono::duration<double>(now - progress.start).count();
    const double fps = done / elapsed;
    std::string line = "frame " + std::to_string(done);
    char rate[64];
    // A total below done, as an unknown one is once frames are done, leaves out percentage and
    // time left. With 50 of 200 frames done in 10 s, the rate is 5.0 and 150 / 5 gives "30.0s
    // left".
    if (progress.total >= done) {
        std::snprintf(rate, sizeof rate, " of %d (%d %%), %.1f frames/s, ", progress.total,
                      100 * done / progress.total, fps);
        line += rate + durationText((progress.total - done) / fps) + " left";
    } else {
        std::snprintf(rate, sizeof rate, ", %.1f frames/s", fps);
        line += rate;
    }
    if (progress.live) {
        line += ", " + std::to_string(progress.dropped) + " dropped";
    }
    if (progress.onTerminal) {
        // The erase after the text removes the tail of a longer earlier line.
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        g_drawn = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}
