#include "core/settings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <variant>

#include <opencv2/video/tracking.hpp>

#include "core/filestore.hpp"

namespace {

using Field = std::variant<int*, double*, bool*>;

// One key: where it lives and what it may hold.
struct SettingKey {
    const char* key;
    Field (*field)(PassSettings&);
    double min;
    double max;
    // Integers: only odd values (and 0 where zeroAllowed). Reals: which ends are excluded.
    bool odd = false;
    bool zeroAllowed = false;
    enum { kClosed, kOpen, kOpenMin, kOpenMax } ends = kClosed;
};

// Block sizes beyond this bring nothing at the working sizes, and the
// library's border copy of the image grows with their square.
constexpr double kMaxBlock = 4095;
// Frames larger than this would need gigabytes of flow buffers.
constexpr double kMaxSide = 4096;
// The baselines: frame counts (histories, stabilities) far beyond any video's
// length, squared colour distances beyond 3 x 255^2, the models' scale factors,
// and the sample counts gsoc and lsbp accept (below 1024).
constexpr double kMaxHistory = 1000000;
constexpr double kMaxDistance = 1000000;
constexpr double kMaxFactor = 1000;
constexpr double kMaxSamples = 1023;

const SettingKey kKeys[] = {
    {"size.width", [](PassSettings& s) -> Field { return &s.size.width; }, 1, kMaxSide},
    {"size.height", [](PassSettings& s) -> Field { return &s.size.height; }, 1, kMaxSide},
    {"mask.blockSize", [](PassSettings& s) -> Field { return &s.mask.blockSize; }, 3, kMaxBlock,
     true},
    {"mask.delta", [](PassSettings& s) -> Field { return &s.mask.delta; }, -255, 255},
    {"flow.pyrScale", [](PassSettings& s) -> Field { return &s.flow.pyrScale; }, 0, 1, false, false,
     SettingKey::kOpen},
    {"flow.levels", [](PassSettings& s) -> Field { return &s.flow.levels; }, 0, 32},
    {"flow.winSize", [](PassSettings& s) -> Field { return &s.flow.winSize; }, 1, 255},
    {"flow.iterations", [](PassSettings& s) -> Field { return &s.flow.iterations; }, 1, 100},
    {"flow.polyN", [](PassSettings& s) -> Field { return &s.flow.polyN; }, 1, 32},
    {"flow.polySigma", [](PassSettings& s) -> Field { return &s.flow.polySigma; }, 0, 100},
    {"flow.gaussianWindow", [](PassSettings& s) -> Field { return &s.flow.gaussianWindow; }, 0, 1},
    {"flow.stillBelow", [](PassSettings& s) -> Field { return &s.flow.stillBelow; }, 0, 1e6},
    {"otsu.blurSize", [](PassSettings& s) -> Field { return &s.otsu.blurSize; }, 1, 255, true,
     true},
    {"otsu.blurSigma", [](PassSettings& s) -> Field { return &s.otsu.blurSigma; }, 0, 100},
    {"adaptive.blockSize", [](PassSettings& s) -> Field { return &s.adaptive.blockSize; }, 3,
     kMaxBlock, true},
    {"adaptive.delta", [](PassSettings& s) -> Field { return &s.adaptive.delta; }, -255, 255},
    {"framecnt.length", [](PassSettings& s) -> Field { return &s.framecnt.length; }, 1, 1000},
    {"mog2.history", [](PassSettings& s) -> Field { return &s.mog2.history; }, 1, kMaxHistory},
    {"mog2.varThreshold", [](PassSettings& s) -> Field { return &s.mog2.varThreshold; }, 0,
     kMaxDistance},
    {"mog2.detectShadows", [](PassSettings& s) -> Field { return &s.mog2.detectShadows; }, 0, 1},
    {"knn.history", [](PassSettings& s) -> Field { return &s.knn.history; }, 1, kMaxHistory},
    {"knn.dist2Threshold", [](PassSettings& s) -> Field { return &s.knn.dist2Threshold; }, 0,
     kMaxDistance},
    {"knn.detectShadows", [](PassSettings& s) -> Field { return &s.knn.detectShadows; }, 0, 1},
    {"mog.history", [](PassSettings& s) -> Field { return &s.mog.history; }, 1, kMaxHistory},
    {"mog.nmixtures", [](PassSettings& s) -> Field { return &s.mog.nmixtures; }, 1, 8},
    {"mog.backgroundRatio", [](PassSettings& s) -> Field { return &s.mog.backgroundRatio; }, 0, 1},
    {"mog.noiseSigma", [](PassSettings& s) -> Field { return &s.mog.noiseSigma; }, 0, 255},
    {"gmg.initializationFrames",
     [](PassSettings& s) -> Field { return &s.gmg.initializationFrames; }, 1, kMaxHistory},
    {"gmg.decisionThreshold", [](PassSettings& s) -> Field { return &s.gmg.decisionThreshold; }, 0,
     1},
    {"cnt.minPixelStability", [](PassSettings& s) -> Field { return &s.cnt.minPixelStability; }, 1,
     kMaxHistory},
    {"cnt.useHistory", [](PassSettings& s) -> Field { return &s.cnt.useHistory; }, 0, 1},
    {"cnt.maxPixelStability", [](PassSettings& s) -> Field { return &s.cnt.maxPixelStability; }, 2,
     kMaxHistory},
    {"gsoc.nSamples", [](PassSettings& s) -> Field { return &s.gsoc.nSamples; }, 2, kMaxSamples},
    {"gsoc.replaceRate", [](PassSettings& s) -> Field { return &s.gsoc.replaceRate; }, 0, 1},
    {"gsoc.propagationRate", [](PassSettings& s) -> Field { return &s.gsoc.propagationRate; }, 0,
     1},
    {"gsoc.hitsThreshold", [](PassSettings& s) -> Field { return &s.gsoc.hitsThreshold; }, 0,
     kMaxHistory},
    {"gsoc.alpha", [](PassSettings& s) -> Field { return &s.gsoc.alpha; }, 0, kMaxFactor},
    {"gsoc.beta", [](PassSettings& s) -> Field { return &s.gsoc.beta; }, 0, kMaxFactor},
    {"gsoc.blinkingSupressionDecay",
     [](PassSettings& s) -> Field { return &s.gsoc.blinkingSupressionDecay; }, 0, 1, false, false,
     SettingKey::kOpen},
    {"gsoc.blinkingSupressionMultiplier",
     [](PassSettings& s) -> Field { return &s.gsoc.blinkingSupressionMultiplier; }, 0, kMaxFactor},
    {"gsoc.noiseRemovalThresholdFacBG",
     [](PassSettings& s) -> Field { return &s.gsoc.noiseRemovalThresholdFacBG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"gsoc.noiseRemovalThresholdFacFG",
     [](PassSettings& s) -> Field { return &s.gsoc.noiseRemovalThresholdFacFG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"lsbp.nSamples", [](PassSettings& s) -> Field { return &s.lsbp.nSamples; }, 2, kMaxSamples},
    {"lsbp.LSBPRadius", [](PassSettings& s) -> Field { return &s.lsbp.LSBPRadius; }, 1, kMaxSide},
    {"lsbp.Tlower", [](PassSettings& s) -> Field { return &s.lsbp.Tlower; }, 0, kMaxFactor, false,
     false, SettingKey::kOpenMin},
    {"lsbp.Tupper", [](PassSettings& s) -> Field { return &s.lsbp.Tupper; }, 0, kMaxFactor, false,
     false, SettingKey::kOpenMin},
    {"lsbp.Tinc", [](PassSettings& s) -> Field { return &s.lsbp.Tinc; }, 0, kMaxFactor},
    {"lsbp.Tdec", [](PassSettings& s) -> Field { return &s.lsbp.Tdec; }, 0, kMaxFactor},
    {"lsbp.Rscale", [](PassSettings& s) -> Field { return &s.lsbp.Rscale; }, 0, kMaxFactor},
    {"lsbp.Rincdec", [](PassSettings& s) -> Field { return &s.lsbp.Rincdec; }, 0, 1},
    {"lsbp.noiseRemovalThresholdFacBG",
     [](PassSettings& s) -> Field { return &s.lsbp.noiseRemovalThresholdFacBG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"lsbp.noiseRemovalThresholdFacFG",
     [](PassSettings& s) -> Field { return &s.lsbp.noiseRemovalThresholdFacFG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"lsbp.LSBPthreshold", [](PassSettings& s) -> Field { return &s.lsbp.LSBPthreshold; }, 0, 32},
    {"lsbp.minCount", [](PassSettings& s) -> Field { return &s.lsbp.minCount; }, 1, kMaxSamples},
};

const SettingKey* keyFind(const std::string& key) {
    for (const SettingKey& k : kKeys) {
        if (key == k.key) {
            return &k;
        }
    }
    return nullptr;
}

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    if (std::strtod(text, nullptr) != value) {
        std::snprintf(text, sizeof text, "%.17g", value);
    }
    std::string out = text;
    // Written as a real, so a reader sees the type the key has.
    if (out.find_first_of(".en") == std::string::npos) {
        out += ".0";
    }
    return out;
}

std::string allowedText(const SettingKey& k, const Field& field) {
    const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
    if (std::holds_alternative<bool*>(field)) {
        return "true or false (or 1 or 0)";
    }
    if (std::holds_alternative<double*>(field)) {
        const std::string min = numberText(k.min);
        const std::string max = numberText(k.max);
        switch (k.ends) {
            case SettingKey::kOpen:
                return "a number between " + min + " and " + max + ", both excluded";
            case SettingKey::kOpenMin:
                return "a number from " + min + " to " + max + ", " + min + " excluded";
            case SettingKey::kOpenMax:
                return "a number from " + min + " to " + max + ", " + max + " excluded";
            case SettingKey::kClosed:
                break;
        }
        return "a number from " + min + " to " + max;
    }
    if (k.odd) {
        return std::string(k.zeroAllowed ? "0 or an" : "an") + " odd whole number from " +
               whole(k.min) + " to " + whole(k.max);
    }
    return "a whole number from " + whole(k.min) + " to " + whole(k.max);
}

bool wholeParse(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && text.find_first_of(" \t") == std::string::npos;
}

bool realParse(const std::string& text, double& value) {
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

std::string valueText(const Field& field) {
    if (const int* const* i = std::get_if<int*>(&field)) {
        return std::to_string(**i);
    }
    if (const double* const* d = std::get_if<double*>(&field)) {
        return numberText(**d);
    }
    return *std::get<bool*>(field) ? "true" : "false";
}

// The key set to text, or false when text is not a value it may hold.
bool valueApply(const SettingKey& k, const Field& field, const std::string& text) {
    if (bool* const* b = std::get_if<bool*>(&field)) {
        if (text == "true" || text == "1") {
            **b = true;
        } else if (text == "false" || text == "0") {
            **b = false;
        } else {
            return false;
        }
        return true;
    }
    if (int* const* i = std::get_if<int*>(&field)) {
        long long value = 0;
        if (!wholeParse(text, value)) {
            return false;
        }
        const bool zero = k.zeroAllowed && value == 0;
        if (!zero && (value < k.min || value > k.max || (k.odd && value % 2 == 0))) {
            return false;
        }
        **i = static_cast<int>(value);
        return true;
    }
    double value = 0;
    if (!realParse(text, value)) {
        return false;
    }
    const bool minOut = k.ends == SettingKey::kOpen || k.ends == SettingKey::kOpenMin
                            ? value <= k.min
                            : value < k.min;
    const bool maxOut = k.ends == SettingKey::kOpen || k.ends == SettingKey::kOpenMax
                            ? value >= k.max
                            : value > k.max;
    if (minOut || maxOut) {
        return false;
    }
    *std::get<double*>(field) = value;
    return true;
}

const char* const kRunSection = "run";

// A scalar of a settings file as the text --set would give.
std::string nodeText(const cv::FileNode& node) {
    if (node.isInt()) {
        return std::to_string(static_cast<int>(node));
    }
    if (node.isReal()) {
        return numberText(static_cast<double>(node));
    }
    if (node.isString()) {
        return static_cast<std::string>(node);
    }
    return node.isNone() ? "" : "(not a single value)";
}

// The library's parse errors carry "(LINE): what" where the function name goes.
std::string parseErrorText(const cv::Exception& e, int linesAdded) {
    int line = 0;
    char what[256] = "";
    if (std::sscanf(e.func.c_str(), "(%d): %255[^\n]", &line, what) == 2) {
        return ": line " + std::to_string(line - linesAdded) + ": " + what;
    }
    return " (" + e.err + ")";
}

}  // namespace

bool operator==(const PassSettings& a, const PassSettings& b) {
    PassSettings left = a;
    PassSettings right = b;
    for (const SettingKey& k : kKeys) {
        if (valueText(k.field(left)) != valueText(k.field(right))) {
            return false;
        }
    }
    return true;
}

int flowFlags(const FlowSettings& flow) {
    return flow.gaussianWindow ? cv::OPTFLOW_FARNEBACK_GAUSSIAN : 0;
}

std::vector<SettingInfo> settingsDescribe(const PassSettings& settings) {
    PassSettings copy = settings;
    std::vector<SettingInfo> infos;
    for (const SettingKey& k : kKeys) {
        const Field field = k.field(copy);
        const std::string type = std::holds_alternative<int*>(field)      ? "integer"
                                 : std::holds_alternative<double*>(field) ? "real"
                                                                          : "boolean";
        infos.push_back({k.key, type, valueText(field), allowedText(k, field)});
    }
    return infos;
}

std::string settingSet(PassSettings& settings, const std::string& key, const std::string& value) {
    const SettingKey* k = keyFind(key);
    if (k == nullptr) {
        return "unknown setting " + key + "=" + value + " (--print-settings lists them all)";
    }
    const Field field = k->field(settings);
    if (!valueApply(*k, field, value)) {
        return "bad setting " + key + "=" + value + ": allowed is " + allowedText(*k, field);
    }
    return "";
}

std::string settingsCheck(const PassSettings& settings) {
    if (settings.otsu.blurSize == 0 && settings.otsu.blurSigma <= 0) {
        return "bad setting otsu.blurSize=0: allowed only with otsu.blurSigma above 0, not " +
               numberText(settings.otsu.blurSigma);
    }
    // The library's own rules between two parameters of one model.
    if (settings.cnt.minPixelStability >= settings.cnt.maxPixelStability) {
        return "bad setting cnt.minPixelStability=" +
               std::to_string(settings.cnt.minPixelStability) +
               ": allowed only below cnt.maxPixelStability, " +
               std::to_string(settings.cnt.maxPixelStability);
    }
    if (settings.lsbp.Tlower >= settings.lsbp.Tupper) {
        return "bad setting lsbp.Tlower=" + numberText(settings.lsbp.Tlower) +
               ": allowed only below lsbp.Tupper, " + numberText(settings.lsbp.Tupper);
    }
    return "";
}

std::string settingNodeText(const cv::FileNode& node) {
    return nodeText(node);
}

std::string settingNodeSet(PassSettings& settings, const std::string& key,
                           const cv::FileNode& node) {
    const SettingKey* k = keyFind(key);
    if (k != nullptr && node.isReal() && std::holds_alternative<int*>(k->field(settings))) {
        return "bad setting " + key + "=" + nodeText(node) + ": allowed is " +
               allowedText(*k, k->field(settings));
    }
    return settingSet(settings, key, nodeText(node));
}

std::string settingsStorageOpen(const std::string& path, cv::FileStorage& file) {
    const std::string prefix = "cannot read settings " + path + ": ";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return prefix + std::strerror(ENOENT);
    }
    if (std::filesystem::is_directory(path, ec)) {
        return prefix + std::strerror(EISDIR);
    }
    std::string text;
    if (const std::string reason = fileRead(path, text); !reason.empty()) {
        return prefix + reason;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return "";  // an empty file sets nothing
    }
    // The library's reader wants the YAML directive that hand-written files leave out.
    int linesAdded = 0;
    if (text.compare(0, 5, "%YAML") != 0) {
        const bool document = text.compare(0, 3, "---") == 0;
        text = std::string("%YAML:1.0\n") + (document ? "" : "---\n") + text;
        linesAdded = document ? 1 : 2;
    }
    try {
        file.open(text,
                  cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    } catch (const cv::Exception& e) {
        return prefix + "not YAML the library reads" + parseErrorText(e, linesAdded);
    }
    if (!file.isOpened()) {
        return prefix + "not YAML the library reads";
    }
    const cv::FileNode root = file.root();
    if (!root.isNone() && !root.isMap()) {
        return prefix + "not a map of sections";
    }
    return "";
}

std::string settingsFileRead(PassSettings& settings, const std::string& path) {
    cv::FileStorage file;
    if (const std::string error = settingsStorageOpen(path, file); !error.empty()) {
        return error;
    }
    if (!file.isOpened()) {
        return "";
    }
    for (const cv::FileNode& section : file.root()) {
        const std::string name = section.name();
        if (name == kRunSection) {
            continue;  // what a run was, not how to run
        }
        if (!section.isMap()) {
            return path + ": " + settingSet(settings, name, nodeText(section));
        }
        for (const cv::FileNode& item : section) {
            const std::string error = settingNodeSet(settings, name + "." + item.name(), item);
            if (!error.empty()) {
                return path + ": " + error;
            }
        }
    }
    return "";
}

std::string settingsText(const PassSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& run) {
    std::string text = "%YAML:1.0\n---\n";
    std::string section;
    for (const SettingInfo& info : settingsDescribe(settings)) {
        const size_t dot = info.key.find('.');
        if (info.key.substr(0, dot) != section) {
            section = info.key.substr(0, dot);
            text += section + ":\n";
        }
        text += "   " + info.key.substr(dot + 1) + ": " + info.value + "\n";
    }
    if (!run.empty()) {
        text += std::string("# How the run was made; read back, it is not applied.\n") +
                kRunSection + ":\n";
        for (const auto& [name, value] : run) {
            text += "   " + name + ": " + value + "\n";
        }
    }
    return text;
}
