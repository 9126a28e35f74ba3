#pragma once

#include <string>

#include "loopstate.hpp"

// The pass of the programs without windows (objectsplit-batch, the Python
// module): the interactive tool's pass, with the method named per run
// instead of by the interactive tool's process-wide setting.

// The default submethod, and "none", the method that runs no method.
extern const char* const kPassNoMethod;
extern const char* const kPassDefaultSubmethod;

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
