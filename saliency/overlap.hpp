#pragma once

#include <string>

#include "saliency/runcontrol.hpp"

// Runs the frame loop on tool (opened by loopStart) until the video ends or
// the user quits. With overlap, a reader thread decodes the next frames ahead
// (a few at most, none after the read that gives no frame) and one worker
// thread computes the next pass on them while the main thread draws the
// current one and polls the keys; the windows, key polls, lines and stored
// images are those of loopPass, pass by pass, and a frame read or a pass
// computed ahead but never shown leaves no trace. Without overlap, or when
// the threads cannot be started, the passes run one after another through
// loopPass.
void frameLoopRun(ToolState& tool, int holdFrame, bool overlap);
