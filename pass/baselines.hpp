#pragma once

#include <string>

#include "core/loopstate.hpp"

// The field's background subtractors as methods of the pass without windows:
// each feeds the working-size colour frame to one model per run and takes
// its foreground mask, shadows as not motion, as the pass's mask. No
// saliency map is computed for them.

// True when method names a baseline.
bool baselineIs(const std::string& method);

// The baselines' keywords, comma-separated.
std::string baselineNames();

// Empty when the settings suit method, else the one line that says why not.
std::string baselineSettingsCheck(const std::string& method, const PassSettings& settings);

// One pass of the baseline method on state.frameDecoded: state.frame at the
// working size, the mask (0 or 255) in state.saliencyBinary and, where
// state.backgroundWanted, the model's background image in
// state.baselineBackground. The same frames give the same masks at any size
// of the library's pool and whatever ran before in the process: what the
// library's model gives alone, in a fresh process, on one thread.
void baselineCompute(LoopState& state, const std::string& method);
