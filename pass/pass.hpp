#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"

// The pass of the programs without windows (objectsplit-batch, the Python
// module): the interactive tool's pass, with the method named per run
// instead of by the interactive tool's process-wide setting.

// The default submethod, and "none", the method that runs no method.
extern const char* const kPassNoMethod;
extern const char* const kPassDefaultSubmethod;

// The largest size of the library's thread pool the front ends accept.
constexpr int kPassMaxThreads = 1024;

// Empty when method and submethod name a run, else the one line that says
// what is wrong and what there is.
std::string passMethodCheck(const std::string& method, const std::string& submethod);

// Empty when the checked settings suit method too, else the one line that
// says why not (lsbp reads a working size of at least 2 x 2).
std::string passSettingsCheck(const std::string& method, const PassSettings& settings);

// One pass on the frame in state.frameDecoded (as it was read: any depth and
// channel count), by the method checked by passMethodCheck: a method of the
// interactive tool, or a baseline (batch/baselines.hpp), which leaves its mask
// in state.saliencyBinary.
void passCompute(LoopState& state, const std::string& method, const std::string& submethod);

// An image of the pass by the file stem it is stored under.
struct PassImage {
    const char* name;
    cv::Mat LoopState::*image;
};

// Every image a pass can make, in the order they are stored: the interactive
// store's five, then the methods' own. A method leaves the ones it does not
// make empty, as it does the flow images before the first flow.
const std::vector<PassImage>& passImages();
