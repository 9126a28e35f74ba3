#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <objectsplit/objectsplit.hpp>

// The points of a grid of settings (objectsplit::gridRead): every combination.

using objectsplit::GridAxis;

// One combination: its complete settings and the folder name of them.
struct GridPoint {
    objectsplit::Settings settings = objectsplit::defaultSettings();
    std::string name;
};

// Every combination of the axes (the last key varying fastest), over the
// defaults; one point of the defaults for no axis. Each point's name is its
// own: points whose names would clash get the long hash. Empty on success,
// else the one line naming a combination that does not hold together, or two
// whose names clash even so.
std::string gridPoints(const std::vector<GridAxis>& axes, std::vector<GridPoint>& points);

// The settings whose values differ from the defaults, as KEY=VALUE (the
// text --set takes), in the settings' order.
std::vector<std::string> settingsChanged(const objectsplit::Settings& settings);

// FNV-1a, 32 bits, of the complete settings as --print-settings writes them.
uint32_t settingsHash(const objectsplit::Settings& settings);

// The folder name of settings: the values that differ from the defaults
// (mask.blockSize=15,mask.delta=-5.0, or "defaults"), shortened to a readable
// length, then "_" and settingsHash in eight hex digits; with longHash, the
// FNV-1a hash of 64 bits in sixteen.
std::string pointName(const objectsplit::Settings& settings, bool longHash = false);
