// Grid files: settings files whose keys may hold a list of values.
#include <stdexcept>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "core/settings.hpp"

using objectsplit::GridAxis;

namespace {

// One value of a key, checked by setting it on the defaults.
std::string valueCheck(const std::string& key, const cv::FileNode& node, std::string& text) {
    // The probe starts from the defaults and is dropped on return, so each value is judged alone:
    // rules between two keys, which settingsJointCheck holds, are not tested here. text is set
    // even when the value is refused.
    PassSettings probe;
    text = settingNodeText(node);
    return settingNodeSet(probe, key, node);
}

// Fills axis from one key's node and returns the reason of a failure. On failure axis may be half
// filled, which does no harm because gridAxesRead adds it to the list only on success.
std::string axisRead(const std::string& key, const cv::FileNode& node, GridAxis& axis) {
    axis.key = key;
    // A key with a single value becomes an axis of one value.
    if (!node.isSeq()) {
        std::string text;
        const std::string error = valueCheck(key, node, text);
        axis.values.push_back(text);
        return error;
    }
    // Refused because an axis without values would leave nothing to choose for its key.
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

std::string gridAxesRead(const std::string& path, std::vector<GridAxis>& axes) {
    cv::FileStorage file;
    if (std::string error = settingsStorageOpen(path, file); !error.empty()) {
        const std::string prefix = "cannot read settings ";
        // Swaps the settings prefix for the grid's: "cannot read settings a.yml" becomes "cannot
        // read grid a.yml". rfind with position 0 matches at the start only; an error without the
        // prefix is kept whole.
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
            // Searches the axes of all sections read so far, so a key repeated in a later section
            // of the same name is found too.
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

}  // namespace

// The axes come back in the order of the file. The helpers above return their errors as text, and
// only here do they become an exception, so a caller never sees the axes read before the failure.
std::vector<GridAxis> objectsplit::gridRead(const std::string& path) {
    std::vector<GridAxis> axes;
    if (const std::string error = gridAxesRead(path, axes); !error.empty()) {
        throw std::invalid_argument(error);
    }
    return axes;
}
