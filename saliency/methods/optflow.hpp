#pragma once

#include <string>

#include "../loopstate.hpp"

void optflowProcess(LoopState& state, const std::string& optflow_submethod);
