#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"
#include "pass/methodtable.hpp"

// The frame step every program runs: colour, resize, saliency map, mask and
// the state's method, on the frame in state.frameDecoded.

// Empty when method and submethod name a run, else the one line that says
// what is wrong and what there is.
std::string passMethodCheck(const std::string& method, const std::string& submethod);

// Empty when the checked settings suit method too, else the one line that
// says why not (lsbp reads a working size of at least 2 x 2).
std::string passSettingsCheck(const std::string& method, const PassSettings& settings);

// Readies state for a run of method (an entry of the method table, or nullptr
// for none) and submethod on state.settings: the frame window, the counter at
// frame_num and no model yet; the library's pool has all its threads. Leaves
// the capture and the sinks alone.
void passStart(LoopState& state, const MethodEntry* method, const std::string& submethod,
               uint32_t frame_num);

// A frame as read (grey, with alpha, 16-bit, float; more channels by the
// first) as 8-bit blue-green-red, the form every stage works on: converted in
// place into a buffer of its own, or left as it is when it has that form.
void frameColourEnsure(cv::Mat& frame);

// The frame in state.frameDecoded as every stage sees it: 8-bit colour,
// resized to the working size, into state.frame.
void frameWorkingMake(LoopState& state);

// Fills saliencyMap from frame, with the reference's detector if one is set;
// true when the map was computed.
bool saliencyCompute(LoopState& state);

// The part of the frame step no other frame changes, on state.frameDecoded:
// the working frame, then for a saliency method (or none) the map and the
// mask. True when the mask was made, for frameStepRest.
bool frameStepAhead(LoopState& state);

// The rest of the frame step on what frameStepAhead left in state: a
// baseline's model, or the method where the mask was made.
void frameStepRest(LoopState& state, bool masked);

// Readies ahead to run frameStepAhead as state would: the same settings,
// method and working size, with buffers of its own (and the tool's own
// kernels, which give a reference's images). Frames stepped ahead on it, with
// their images moved into state, give state's passes.
void aheadStart(LoopState& ahead, const LoopState& state);

// The frame step on state.frameDecoded (as it was read: any depth and channel
// count): the working frame, then for a saliency method (or none) the map,
// the mask and the method; for a baseline its model's mask. The method's
// windows and lines go to state.sinks.
void frameStep(LoopState& state);
