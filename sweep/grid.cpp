/*
 * Expands the axes of a settings grid into complete settings, one per combination, and names each
 * for use as a folder. Each combination is checked as a whole before it is named, and the first
 * bad one ends the expansion.
 */
#include "sweep/grid.hpp"

#include <cstdio>
#include <stdexcept>

namespace {

// Readable part of a point's name at most this long; the hash keeps it unique.
constexpr size_t kNameReadable = 96;

constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

}  // namespace

std::string gridPoints(const std::vector<GridAxis>& axes, std::vector<GridPoint>& points) {
    points.clear();
    std::vector<size_t> at(axes.size(), 0);
    while (true) {
        GridPoint point;
        std::string combination;
        for (size_t i = 0; i < axes.size(); ++i) {
            const std::string& value = axes[i].values[at[i]];
            objectsplit::settingSet(point.settings, axes[i].key, value);  // checked when read
            combination += (combination.empty() ? "" : " ") + axes[i].key + "=" + value;
        }
        try {
            objectsplit::settingsCheck(point.settings);
        } catch (const std::invalid_argument& e) {
            return "grid point " + combination + ": " + e.what();
        }
        point.name = pointName(point.settings);
        points.push_back(point);
        // The next combination, the last axis fastest.
        size_t i = axes.size();
        // Counts like an odometer: axes of 2 and 3 values give 00, 01, 02, 10, 11, 12, then both
        // wrap, i reaches 0 and the loop ends. Without axes i starts at 0, leaving one point. Each
        // axis needs at least one value.
        while (i > 0 && ++at[i - 1] == axes[i - 1].values.size()) {
            at[--i] = 0;
        }
        if (i == 0) {
            return "";
        }
    }
}

uint32_t settingsHash(const objectsplit::Settings& settings) {
    uint32_t hash = kFnvOffset;
    for (const char c : objectsplit::settingsText(settings)) {
        // The cast stops bytes above 127 from being sign-extended; the product wraps modulo 2^32.
        hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
    }
    return hash;
}

std::string pointName(const objectsplit::Settings& settings) {
    const std::vector<objectsplit::Setting> defaults = objectsplit::defaultSettings().list;
    const std::vector<objectsplit::Setting>& values = settings.list;
    std::string readable;
    // Values are compared by position, so both lists must hold the same keys in the same order.
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].value != defaults[i].value) {
            readable += (readable.empty() ? "" : ",") + values[i].key + "=" + values[i].value;
        }
    }
    if (readable.empty()) {
        readable = "defaults";
    }
    if (readable.size() > kNameReadable) {
        readable = readable.substr(0, kNameReadable) + "+";
    }
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", settingsHash(settings));
    return readable + "_" + hash;
}
