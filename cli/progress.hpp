#pragma once

#include <chrono>
#include <string>

// Frames done of a run on standard error: redrawn in place on a terminal,
// a plain line every ten seconds otherwise.
struct Progress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now();
    int total = 0;            // 0 when unknown
    int dropped = 0;          // frames a live source gave that the run had no room for
    bool live = false;        // drops are shown, 0 too
    bool onTerminal = false;  // standard error is a terminal
};

// Shows done frames when the period since the last showing is over.
void progressShow(Progress& progress, int done);

// Takes a line drawn in place off the terminal, before any other line is printed.
void progressClear();

// The seconds since start.
double progressElapsed(const Progress& progress);

// A duration as 12.3s, 4m05s or 1h02m03s.
std::string durationText(double seconds);
