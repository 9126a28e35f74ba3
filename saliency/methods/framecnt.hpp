#pragma once

#include "core/loopstate.hpp"

// Shows in "framecnt" the pixels of saliencyBinary that were not salient in at
// least one of the passes still in frame_log, then advances frame_log by one;
// the image shown stays in framecntResult.
void framecntProcess(LoopState& state);
