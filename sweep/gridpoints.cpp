#include "sweep/gridpoints.hpp"
#include "sweep/namehash.hpp"

#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>

namespace {

// Readable part of a point's name at most this long; the hash keeps it unique.
constexpr size_t kNameReadable = 96;

// FNV-1a, 64 bits, of the complete settings: the hash of the points whose
// names would clash with the 32 bits alone.
uint64_t settingsHashLong(const objectsplit::Settings& settings) {
    return nameHash64(objectsplit::settingsText(settings));
}

// The points that share a name with another, by index.
std::map<std::string, std::vector<size_t>> namesShared(const std::vector<GridPoint>& points) {
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < points.size(); ++i) {
        byName[points[i].name].push_back(i);
    }
    for (auto it = byName.begin(); it != byName.end();) {
        it = it->second.size() > 1 ? std::next(it) : byName.erase(it);
    }
    return byName;
}

// Where two points' names are the same (their readable parts cut alike and
// their 32-bit hashes equal), both get the 64-bit hash; where even those are
// the same, the one line that refuses the grid. Every other name stays as it
// is, so that the folders of earlier sweeps are found again.
std::string namesSeparate(std::vector<GridPoint>& points,
                          const std::vector<std::string>& combinations) {
    for (const auto& [name, shared] : namesShared(points)) {
        for (const size_t i : shared) {
            points[i].name = pointName(points[i].settings, true);
        }
    }
    const std::map<std::string, std::vector<size_t>> left = namesShared(points);
    if (left.empty()) {
        return "";
    }
    const auto& [name, shared] = *left.begin();
    return "grid points " + combinations[shared[0]] + " and " + combinations[shared[1]] +
           " would share the folder " + name +
           " (their settings hash alike); change a value of one of them";
}

}  // namespace

std::string gridPoints(const std::vector<GridAxis>& axes, std::vector<GridPoint>& points) {
    points.clear();
    std::vector<std::string> combinations;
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
        combinations.push_back(combination);
        // The next combination, the last axis fastest.
        size_t i = axes.size();
        while (i > 0 && ++at[i - 1] == axes[i - 1].values.size()) {
            at[--i] = 0;
        }
        if (i == 0) {
            return namesSeparate(points, combinations);
        }
    }
}

uint32_t settingsHash(const objectsplit::Settings& settings) {
    return nameHash32(objectsplit::settingsText(settings));
}

std::vector<std::string> settingsChanged(const objectsplit::Settings& settings) {
    const std::vector<objectsplit::Setting> defaults = objectsplit::defaultSettings().list;
    const std::vector<objectsplit::Setting>& values = settings.list;
    std::vector<std::string> changed;
    for (size_t i = 0; i < values.size() && i < defaults.size(); ++i) {
        if (values[i].value != defaults[i].value) {
            changed.push_back(values[i].key + "=" + values[i].value);
        }
    }
    return changed;
}

std::string pointName(const objectsplit::Settings& settings, bool longHash) {
    std::string readable;
    for (const std::string& assignment : settingsChanged(settings)) {
        readable += (readable.empty() ? "" : ",") + assignment;
    }
    if (readable.empty()) {
        readable = "defaults";
    }
    if (readable.size() > kNameReadable) {
        readable = readable.substr(0, kNameReadable) + "+";
    }
    char hash[24];
    if (longHash) {
        std::snprintf(hash, sizeof hash, "%016llx",
                      static_cast<unsigned long long>(settingsHashLong(settings)));
    } else {
        std::snprintf(hash, sizeof hash, "%08x", settingsHash(settings));
    }
    return readable + "_" + hash;
}
