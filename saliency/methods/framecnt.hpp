#pragma once

#include "../loopstate.hpp"

void framecntProcess(LoopState& state);
