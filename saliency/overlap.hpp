#pragma once

#include <string>

#include "loopstate.hpp"

// Runs the frame loop on state (opened by loopStart) until the video ends or
// the user quits. With overlap, one worker thread reads and computes the next
// pass while the main thread draws the current one and polls the keys; the
// windows, key polls, lines and stored images are those of framePass, pass
// by pass, and a pass computed ahead but never shown leaves no trace. Without
// overlap, or when no worker thread can be started, the passes run one after
// another through framePass.
void framesRun(LoopState& state, int holdFrame, const std::string& optflow_submethod, bool overlap);
