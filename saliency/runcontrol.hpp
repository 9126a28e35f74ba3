#pragma once

#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "core/loopstate.hpp"

// Process-wide settings read once from the command line.
extern std::string g_videoName;
extern std::string g_processMethod;

// The five positional settings as the command-line parser delivers them.
struct RunSettings {
    std::string videoName;
    int startFrame = 1;
    int holdFrame = 2;
    std::string method;
    std::string optflow_submethod;
};

RunSettings runSettingsRead(int argc, const char* const argv[]);

// The tool's named options, taken out of the command line wherever they
// stand; the rest goes to runSettingsRead as it was.
struct ToolOptions {
    bool help = false;                       // --help or -h
    bool version = false;                    // --version
    std::vector<std::string> settingsFiles;  // --settings FILE, each one given
    std::vector<std::string> sets;           // --set KEY=VALUE, in order
    std::vector<std::string> rest;           // argv[0] and every other argument
};

// Empty on success, else the one line that says what is wrong.
std::string toolOptionsTake(int argc, const char* const argv[], ToolOptions& options);

// The five positional settings of what the named options left.
RunSettings toolRunSettingsRead(const ToolOptions& options);

// The pass's settings the options ask for: the defaults, the file, then
// each --set. Empty on success, else the one line naming the setting or file.
std::string toolSettingsRead(const ToolOptions& options, PassSettings& settings);

// What --help prints.
extern const char* const kToolUsage;

// The interactive tool's state: the video it reads beside the state of its passes.
struct ToolState {
    cv::VideoCapture cap;
    LoopState state;
};

// Opens g_videoName at startFrame and readies the run of the method
// g_processMethod names (a keyword of the tool; any other text runs none):
// its windows and lines go to showImage and statusPrint.
void loopStart(ToolState& tool, int startFrame, const std::string& optflow_submethod);

// The frame step on the frame the latest read gave (state.frameDecoded);
// false when it gave none.
bool frameReadStep(LoopState& state);

// Reads the next frame, then frameReadStep: one pass without windows and keys.
bool frameNext(ToolState& tool);

// Shows "Original", "saliencyMap" and "saliencyBinary" from state, in that order.
void commonWindowsShow(const LoopState& state);

// One pass of the loop: frameNext, then windows and keys ("Frame empty" ends
// the run). Returns true when the run is to end.
bool loopPass(ToolState& tool, int holdFrame);

// Polls the keyboard, advances frame_num and pauses; true when the run is to end.
bool keyControl(LoopState& state, int holdFrame);

// True when OBJECTSPLIT_WINDOWS asks for the windows fitted to the screen;
// any value but "fit" (unset and empty aside) gets one line on standard error.
bool windowsFitRead();

// Directory the stored images go to, ending in '/'.
std::string imagesDirectory();

// Writes the five result images (those of stateImages() the tool stores);
// returns true when every non-empty one was written.
bool imagesStore(const LoopState& state);
