#include "sweep/grid.hpp"

#include <cstdio>

#include <opencv2/core.hpp>

namespace {

// Readable part of a point's name at most this long; the hash keeps it unique.
constexpr size_t kNameReadable = 96;

constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// One value of a key, checked by setting it on the defaults.
std::string valueCheck(const std::string& key, const cv::FileNode& node, std::string& text) {
    PassSettings probe;
    text = settingNodeText(node);
    return settingNodeSet(probe, key, node);
}

std::string axisRead(const std::string& key, const cv::FileNode& node, GridAxis& axis) {
    axis.key = key;
    if (!node.isSeq()) {
        std::string text;
        const std::string error = valueCheck(key, node, text);
        axis.values.push_back(text);
        return error;
    }
    if (node.size() == 0) {
        return key + ": an empty list";
    }
    for (const cv::FileNode& item : node) {
        if (item.isSeq() || item.isMap()) {
            return key + ": a list holds single values only";
        }
        std::string text;
        if (const std::string error = valueCheck(key, item, text); !error.empty()) {
            return error;
        }
        for (const std::string& earlier : axis.values) {
            if (earlier == text) {
                return key + ": the value " + text + " twice";
            }
        }
        axis.values.push_back(text);
    }
    return "";
}

}  // namespace

std::string gridRead(const std::string& path, std::vector<GridAxis>& axes) {
    axes.clear();
    cv::FileStorage file;
    if (std::string error = settingsStorageOpen(path, file); !error.empty()) {
        const std::string prefix = "cannot read settings ";
        return "cannot read grid " + error.substr(error.rfind(prefix, 0) == 0 ? prefix.size() : 0);
    }
    if (!file.isOpened()) {
        return "";
    }
    for (const cv::FileNode& section : file.root()) {
        if (!section.isMap()) {
            PassSettings probe;
            return "grid " + path + ": " +
                   settingSet(probe, section.name(), settingNodeText(section));
        }
        for (const cv::FileNode& item : section) {
            const std::string key = section.name() + "." + item.name();
            for (const GridAxis& axis : axes) {
                if (axis.key == key) {
                    return "grid " + path + ": " + key + " twice";
                }
            }
            GridAxis axis;
            if (const std::string error = axisRead(key, item, axis); !error.empty()) {
                return "grid " + path + ": " + error;
            }
            axes.push_back(axis);
        }
    }
    return "";
}

std::string gridPoints(const std::vector<GridAxis>& axes, std::vector<GridPoint>& points) {
    points.clear();
    std::vector<size_t> at(axes.size(), 0);
    while (true) {
        GridPoint point;
        std::string combination;
        for (size_t i = 0; i < axes.size(); ++i) {
            const std::string& value = axes[i].values[at[i]];
            settingSet(point.settings, axes[i].key, value);  // checked when read
            combination += (combination.empty() ? "" : " ") + axes[i].key + "=" + value;
        }
        if (const std::string error = settingsCheck(point.settings); !error.empty()) {
            return "grid point " + combination + ": " + error;
        }
        point.name = pointName(point.settings);
        points.push_back(point);
        // The next combination, the last axis fastest.
        size_t i = axes.size();
        while (i > 0 && ++at[i - 1] == axes[i - 1].values.size()) {
            at[--i] = 0;
        }
        if (i == 0) {
            return "";
        }
    }
}

uint32_t settingsHash(const PassSettings& settings) {
    uint32_t hash = kFnvOffset;
    for (const char c : settingsText(settings)) {
        hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
    }
    return hash;
}

std::string pointName(const PassSettings& settings) {
    const std::vector<SettingInfo> defaults = settingsDescribe(PassSettings{});
    const std::vector<SettingInfo> values = settingsDescribe(settings);
    std::string readable;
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
