#pragma once

#include <string>

#include "loopstate.hpp"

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

RunSettings settingsRead(int argc, const char* const argv[]);

// Opens g_videoName at startFrame and prepares every image of the run.
void loopStart(LoopState& state, int startFrame);

// The pass without windows and keys: read, colour, resize, saliency, mask and
// the method named by g_processMethod. False when no frame could be read.
bool frameProcess(LoopState& state, const std::string& optflow_submethod);
// frameProcess after the read, on the frame in frameDecoded.
bool frameDecodedProcess(LoopState& state, const std::string& optflow_submethod);

// Shows "Original", "saliencyMap" and "saliencyBinary" from state, in that order.
void commonWindowsShow(const LoopState& state);

// One pass: frameProcess, then windows and keys ("Frame empty" ends the run).
// Returns true when the run is to end.
bool framePass(LoopState& state, int holdFrame, const std::string& optflow_submethod);

// Fills saliencyMap from frame, with saliencyAlgorithm if one is set; true
// when the map was computed.
bool saliencyCompute(LoopState& state);

// Polls the keyboard, advances frame_num and pauses; true when the run is to end.
bool keyControl(LoopState& state, int holdFrame);

// Sizes the library's thread pool by OPENCV_FOR_THREADS_NUM when that is set:
// its TBB pool reads the variable only when asked for its default size.
void threadsConfigure();

// Directory the stored images go to, ending in '/'.
std::string imagesDirectory();

// Writes the five result images; returns true when every non-empty one was written.
bool imagesStore(const LoopState& state);
