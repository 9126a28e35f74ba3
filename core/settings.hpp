#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "kernels/farneback.hpp"

// Every number of the pass, by the key it is set under ("mask.blockSize").
// The defaults are the interactive tool's without --settings and --set.

// The interactive tool's working size and frame window.
constexpr int kDisplayWidth = 1066;
constexpr int kDisplayHeight = 600;
constexpr int kFrameLogLength = 10;

struct SizeSettings {
    int width = kDisplayWidth;  // working size every frame is scaled to
    int height = kDisplayHeight;
};

// Gaussian adaptive threshold: 255 where a pixel exceeds the weighted mean of
// its blockSize x blockSize neighbourhood minus delta.
struct ThresholdSettings {
    int blockSize;
    double delta;
};

// Blur of the magnitude before Otsu's threshold: size 0 takes it from sigma.
struct OtsuSettings {
    int blurSize = 5;
    double blurSigma = 1.1;
};

struct FramecntSettings {
    int length = kFrameLogLength;  // masks the frame window keeps
};

// The baselines' parameters, by the names and with the defaults of the
// library's create functions.
struct Mog2Settings {
    int history = 500;
    double varThreshold = 16;
    bool detectShadows = true;
};

struct KnnSettings {
    int history = 500;
    double dist2Threshold = 400;
    bool detectShadows = true;
};

struct MogSettings {
    int history = 200;
    int nmixtures = 5;
    double backgroundRatio = 0.7;
    double noiseSigma = 0;  // 0: chosen by the model
};

struct GmgSettings {
    int initializationFrames = 120;
    double decisionThreshold = 0.8;
};

struct CntSettings {
    int minPixelStability = 15;
    bool useHistory = true;
    int maxPixelStability = 15 * 60;
};

struct GsocSettings {
    int nSamples = 20;
    double replaceRate = 0.003;
    double propagationRate = 0.01;
    int hitsThreshold = 32;
    double alpha = 0.01;
    double beta = 0.0022;
    double blinkingSupressionDecay = 0.1;
    double blinkingSupressionMultiplier = 0.1;
    double noiseRemovalThresholdFacBG = 0.0004;
    double noiseRemovalThresholdFacFG = 0.0008;
};

struct LsbpSettings {
    int nSamples = 20;
    int LSBPRadius = 16;
    double Tlower = 2;
    double Tupper = 32;
    double Tinc = 1;
    double Tdec = 0.05;
    double Rscale = 10;
    double Rincdec = 0.005;
    double noiseRemovalThresholdFacBG = 0.0004;
    double noiseRemovalThresholdFacFG = 0.0008;
    int LSBPthreshold = 8;
    int minCount = 2;
};

// What moved, read from the scored mask: its regions, and the events of
// motion with hysteresis on the fraction of the watched area it marks.
struct MotionSettings {
    int regionMinArea = 50;    // pixels of the working size a region has at least
    double startLevel = 0.01;  // an event starts at or above this fraction ...
    int startFrames = 3;       // ... held for this many frames in a row
    double stopLevel = 0.005;  // it ends below this fraction ...
    int stopFrames = 10;       // ... held for this many frames in a row
    int clipBefore = 25;       // frames a clip shows before its event
    int clipAfter = 25;        // and after it
};

struct PassSettings {
    SizeSettings size;
    ThresholdSettings mask{31, -10};
    FlowSettings flow;
    OtsuSettings otsu;
    ThresholdSettings adaptive{501, -10};
    FramecntSettings framecnt;
    Mog2Settings mog2;
    KnnSettings knn;
    MogSettings mog;
    GmgSettings gmg;
    CntSettings cnt;
    GsocSettings gsoc;
    LsbpSettings lsbp;
    MotionSettings motion;
};

bool operator==(const PassSettings& a, const PassSettings& b);
inline bool operator!=(const PassSettings& a, const PassSettings& b) {
    return !(a == b);
}

// The library's flags argument of the flow settings.
int flowFlags(const FlowSettings& flow);

// One key of the settings, as the settings file, --set, the error lines and
// the manual page name it, with its value as text and typed.
using SettingInfo = objectsplit::Setting;
using SettingValue = objectsplit::SettingValue;
std::vector<SettingInfo> settingsDescribe(const PassSettings& settings);
// The value of one key as settingsDescribe writes it; empty for an unknown key.
std::string settingValueText(const PassSettings& settings, const std::string& key);

// The message about an unknown setting ("flow.levelz" or "flow.levelz=1"),
// naming the way of listing them all that settingsListerSet last gave.
std::string unknownSettingText(const std::string& setting);

// Sets key to the text value, read as --set and a settings file give it;
// empty on success, else the one line that names the key, the value and what
// is allowed.
std::string settingTextSet(PassSettings& settings, const std::string& key,
                           const std::string& value);
// Sets key to a value already typed (one settingsDescribe gave, say), checked
// as settingTextSet checks it: the key's type and range.
std::string settingValueSet(PassSettings& settings, const std::string& key,
                            const SettingValue& value);

// What no single key can check alone; empty when the settings hold together.
std::string settingsJointCheck(const PassSettings& settings);

// A settings or grid file is a regular file of at most kSettingsMaxBytes, its
// maps and lists nested at most kSettingsMaxDepth deep; both are checked on
// the text before the library parses it, and so is the YAML a settings file
// does not use (anchors, aliases, tags, block scalars, merge keys, more than
// one document), which the library's reader mishandles.
constexpr size_t kSettingsMaxBytes = 1024 * 1024;
constexpr int kSettingsMaxDepth = 64;

// Reads a settings file (OpenCV FileStorage YAML, nested by the part of the
// key before the dot; any subset of the keys) over settings. The section
// "run" is information about a run and is not applied. Empty on success,
// else one line naming the file and the reason; settings are changed only on
// success. settingsTextRead does the same on a file's text, name standing for
// the file in the line.
std::string settingsFileRead(PassSettings& settings, const std::string& path);
std::string settingsTextRead(PassSettings& settings, const std::string& text,
                             const std::string& name);

// A grid file's text as gridRead reads it: a settings file whose keys may
// hold a list of values. Empty on success, else the line gridRead throws.
std::string gridTextRead(const std::string& text, const std::string& name,
                         std::vector<objectsplit::GridAxis>& axes);

// The settings the programs' options ask for, over the defaults: the file of
// --settings (files holds what was given; more than one is refused), then
// each --set KEY=VALUE in order, then settingsJointCheck. Empty on success,
// else the one line naming the option, file or setting.
std::string settingsOptionsRead(const std::vector<std::string>& files,
                                const std::vector<std::string>& sets, PassSettings& settings);

// The bytes of a settings or grid file at path, read by the rules above;
// empty on success, else the reason.
std::string settingsFileBytes(const std::string& path, std::string& text);

// Parses the text of a settings or grid file into file (a leading byte-order
// mark and the YAML directive may be left out); file stays closed for text
// without content. Empty on success, else the reason, without the file's name.
std::string settingsStorageParse(std::string text, cv::FileStorage& file);

// Parses text as settingsStorageParse does and hands the file to read unless
// it has no content, the library's exceptions caught: empty on success, else
// "cannot read WHAT: " and the reason (what: "settings f.yml"), or the line
// read returns.
std::string settingsStorageRead(const std::string& text, const std::string& what,
                                const std::function<std::string(const cv::FileStorage&)>& read);

// Empty when a top-level node of a settings file is a section (a map), else
// the reason, naming it.
std::string settingSectionCheck(const cv::FileNode& section);

// A scalar node of a settings file as the text --set takes, and set from it:
// an integer key takes no real.
std::string settingNodeText(const cv::FileNode& node);
std::string settingNodeSet(PassSettings& settings, const std::string& key,
                           const cv::FileNode& node);

// The complete settings as a file settingsFileRead reads back to the same values,
// with the "run" section's lines (name, value) after them.
std::string settingsFileText(const PassSettings& settings,
                             const std::vector<std::pair<std::string, std::string>>& run = {});
