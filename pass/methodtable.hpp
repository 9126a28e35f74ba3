#pragma once

#include <array>
#include <string>

#include "core/loopstate.hpp"

// One segmentation method: its command-line keyword and the pass it runs.
struct MethodEntry {
    const char* keyword;
    void (*process)(LoopState& state, const std::string& optflow_submethod);
};

// Keywords in the order the frame loop compares them.
extern const std::array<MethodEntry, 3> methodTable;

// The entry whose keyword equals name exactly, or nullptr.
const MethodEntry* methodFind(const std::string& name);
