// Grid files: settings files whose keys may hold a list of values.
#include <map>
#include <stdexcept>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "core/settings.hpp"

using objectsplit::GridAxis;

namespace {

// One value of a key, checked by setting it on the defaults: text as the
// file writes it, value as the settings hold it ("015" and "15" are one value).
std::string valueCheck(const std::string& key, const cv::FileNode& node, std::string& text,
                       std::string& value) {
    // value is read back from the probe after the set, so different spellings meet in one text:
    // "0.50" and "5e-1" both give "0.5". When the set fails, value is only the key's default, or
    // empty for an unknown key, so callers must look at the error first.
    PassSettings probe;
    text = settingNodeText(node);
    const std::string error = settingNodeSet(probe, key, node);
    value = settingValueText(probe, key);
    return error;
}

std::string axisRead(const std::string& key, const cv::FileNode& node, GridAxis& axis) {
    axis.key = key;
    // A map lands here as well; its text, "(not a single value)", reads as no type, so valueCheck
    // refuses it.
    if (!node.isSeq()) {
        std::string text;
        std::string value;
        const std::string error = valueCheck(key, node, text, value);
        axis.values.push_back(text);
        return error;
    }
    if (node.size() == 0) {
        return key + ": an empty list";
    }
    std::map<std::string, size_t> values;  // each value read, and where in the list
    for (const cv::FileNode& item : node) {
        if (item.isSeq() || item.isMap()) {
            return key + ": a list holds single values only";
        }
        std::string text;
        std::string value;
        if (const std::string error = valueCheck(key, item, text, value); !error.empty()) {
            return error;
        }
        // The index stored is the place text takes in axis.values at the end of this round, so the
        // map and the list must grow together. For mask.blockSize: [15, 21, 015] the third value
        // is "15" again, found at index 0, and the message names "15 and 015"; for two equal
        // spellings it names the text once.
        if (const auto [at, added] = values.emplace(value, axis.values.size()); !added) {
            const std::string& first = axis.values[at->second];
            const std::string written = first == text ? text : first + " and " + text;
            return key + ": the value " + written + " twice";
        }
        axis.values.push_back(text);
    }
    return "";
}

// Unlike the reading of a settings file, this makes no exception for a run section: its keys are
// refused as unknown settings.
std::string gridAxesRead(const cv::FileStorage& file, const std::string& name,
                         std::vector<GridAxis>& axes) {
    for (const cv::FileNode& section : file.root()) {
        if (const std::string error = settingSectionCheck(section); !error.empty()) {
            return "grid " + name + ": " + error;
        }
        for (const cv::FileNode& item : section) {
            const std::string key = section.name() + "." + item.name();
            for (const GridAxis& axis : axes) {
                if (axis.key == key) {
                    return "grid " + name + ": " + key + " twice";
                }
            }
            GridAxis axis;
            if (const std::string error = axisRead(key, item, axis); !error.empty()) {
                return "grid " + name + ": " + error;
            }
            axes.push_back(axis);
        }
    }
    return "";
}

}  // namespace

// Collects into a list of its own, so axes is replaced only on success and keeps its content on
// failure. settingsStorageRead also turns exceptions thrown while the nodes are read into error
// text. For a blank text it never calls the lambda, and axes becomes empty.
std::string gridTextRead(const std::string& text, const std::string& name,
                         std::vector<GridAxis>& axes) {
    std::vector<GridAxis> read;
    const std::string error = settingsStorageRead(
        text, "grid " + name,
        [&](const cv::FileStorage& file) { return gridAxesRead(file, name, read); });
    if (error.empty()) {
        axes = std::move(read);
    }
    return error;
}

std::vector<GridAxis> objectsplit::gridRead(const std::string& path) {
    std::string text;
    if (const std::string reason = settingsFileBytes(path, text); !reason.empty()) {
        // The reason from settingsFileBytes does not name the file, so the path is added here; the
        // errors of gridTextRead already carry it.
        throw std::invalid_argument("cannot read grid " + path + ": " + reason);
    }
    std::vector<GridAxis> axes;
    if (const std::string error = gridTextRead(text, path, axes); !error.empty()) {
        throw std::invalid_argument(error);
    }
    return axes;
}
