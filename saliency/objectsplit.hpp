#pragma once

#include <string>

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

RunSettings settingsRead(int argc, const char* const argv[]);

// Opens g_videoName at startFrame and prepares every image of the run.
void loopStart(LoopState& state, int startFrame);

// The frame in state.frameDecoded as every stage sees it: 8-bit colour,
// resized to the working size, into state.frame.
void frameWorkingMake(LoopState& state);

// The pass on the frame in state.frameDecoded, without windows and keys:
// colour, resize, saliency, mask and the method named method (a keyword of
// the method table; any other text runs none).
void frameCompute(LoopState& state, const std::string& method,
                  const std::string& optflow_submethod);

// The interactive pass without windows and keys: read the next frame, then
// frameCompute with the method g_processMethod names. False when no frame
// could be read.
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

// Keeps the image and video libraries' own log lines off standard error unless
// their own settings (OPENCV_LOG_LEVEL, OPENCV_FFMPEG_LOGLEVEL) ask for them:
// the programs report every failure themselves. Call before the first capture.
void libraryMessagesQuiet();

// True when OBJECTSPLIT_WINDOWS asks for the windows fitted to the screen;
// any value but "fit" (unset and empty aside) gets one line on standard error.
bool windowsFitRead();

// Directory the stored images go to, ending in '/'.
std::string imagesDirectory();

// Writes the five result images; returns true when every non-empty one was written.
bool imagesStore(const LoopState& state);
