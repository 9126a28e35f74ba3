#include "pass/methodtable.hpp"

#include "saliency/methods/framecnt.hpp"
#include "saliency/methods/motionseg.hpp"
#include "saliency/methods/optflow.hpp"

const std::array<MethodEntry, 3> methodTable = {{
    {"motionseg", [](LoopState& state, const std::string&) { motionsegProcess(state); }},
    {"framecnt", [](LoopState& state, const std::string&) { framecntProcess(state); }},
    {"optflow", optflowProcess},
}};

const MethodEntry* methodFind(const std::string& name) {
    for (const MethodEntry& entry : methodTable) {
        if (name == entry.keyword) {
            return &entry;
        }
    }
    return nullptr;
}
