#pragma once

#include "../loopstate.hpp"

void motionsegProcess(LoopState& state);
