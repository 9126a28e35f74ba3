#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.hpp"

// A grid of settings: a settings file whose keys may hold a list of values
// (mask: { blockSize: [15, 31, 51] }); its points are every combination.

// One key of the grid and the values it takes, as --set takes them.
struct GridAxis {
    std::string key;
    std::vector<std::string> values;
};

// One combination: its complete settings and the folder name of them.
struct GridPoint {
    PassSettings settings;
    std::string name;
};

// Reads GRID into axes, in the file's order, every value checked as the
// settings file checks it. Empty on success, else one line naming the file
// and what is wrong.
std::string gridRead(const std::string& path, std::vector<GridAxis>& axes);

// Every combination of the axes (the last key varying fastest), over the
// defaults; one point of the defaults for no axis. Empty on success, else
// the one line naming a combination that does not hold together.
std::string gridPoints(const std::vector<GridAxis>& axes, std::vector<GridPoint>& points);

// FNV-1a, 32 bits, of the complete settings as --print-settings writes them.
uint32_t settingsHash(const PassSettings& settings);

// The folder name of settings: the values that differ from the defaults
// (mask.blockSize=15,mask.delta=-5.0, or "defaults"), shortened to a readable
// length, then "_" and settingsHash in eight hex digits.
std::string pointName(const PassSettings& settings);
