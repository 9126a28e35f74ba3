#pragma once

#include "core/loopstate.hpp"

// Draws the bounding box of every contour of saliencyBinary, holes included,
// into saliencyBinary itself.
void motionsegProcess(LoopState& state);
