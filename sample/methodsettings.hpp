#pragma once

#include <sstream>
#include <string>
#include <vector>

// The interactive tool's method settings that the tests, the benchmarks and
// the scripts run, in the order of scripts/method-settings, which the build
// hands over as OBJECTSPLIT_METHOD_SETTINGS (the lines joined by ",").
struct MethodSetting {
    std::string label;      // "optflow otsu"
    std::string method;     // "optflow"
    std::string submethod;  // "otsu"; "adaptive" where the line names none
};

inline const std::vector<MethodSetting>& methodSettings() {
    static const std::vector<MethodSetting> settings = [] {
        std::vector<MethodSetting> all;
        std::istringstream lines(OBJECTSPLIT_METHOD_SETTINGS);
        for (std::string line; std::getline(lines, line, ',');) {
            std::istringstream words(line);
            MethodSetting setting{line, "", "adaptive"};
            words >> setting.method >> setting.submethod;
            all.push_back(setting);
        }
        return all;
    }();
    return settings;
}
