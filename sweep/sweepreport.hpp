#pragma once

#include <string>
#include <vector>

#include "sweep/gridpoints.hpp"
#include "sweep/sweeptasks.hpp"

// How a sweep was made, kept in the results tree for its report, and the
// report made from the tree by objectsplit-report.

struct RunRecord {
    std::vector<std::string> argv;
    std::string dataset;
    std::string engine;  // "local" or "slurm"
    int cores = 0;
    int jobs = 0;  // tasks at once asked for; 0: the engine's default
    std::vector<MethodSetting> methods;
    std::vector<GridPoint> points;
};

// RESULTS/.sweep/run.txt: one "name<TAB>value..." line each, values separated
// by tabs; a "point" line per point, its folder then its values that differ
// from the defaults (KEY=VALUE). Empty on success, else the line naming the file and why not.
std::string runRecordWrite(const std::string& results, const RunRecord& record);

// Runs objectsplit-report on results (the one beside this program, else the
// one on the PATH), its output on standard error. Empty on success, else why not.
std::string reportMake(const std::string& results);
