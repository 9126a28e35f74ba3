#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "core/loopstate.hpp"

// A window a method opens beside the three common ones.
struct MethodWindow {
    const char* title;
    const char* submethod;  // nullptr: every submethod
    cv::Size image;         // empty: the working size
    bool afterCommon;       // opened after the common windows, from the pass with a flow on
};

// One method of the programs: a segmentation method of the interactive tool,
// run on the saliency map and mask, or a baseline model of the batch, run on
// the working-size frame alone.
struct MethodEntry {
    const char* keyword;
    // A saliency method's pass on the state, after the mask; nullptr for a baseline.
    void (*process)(LoopState& state, const std::string& optflow_submethod);
    const BaselineModel* baseline;        // a baseline's model; nullptr for a saliency method
    std::vector<const char*> submethods;  // empty: the submethod is not read
    std::vector<MethodWindow> windows;    // in the order the tool opens them
    std::vector<const char*> images;      // the pass images it makes beyond raw, map and binary
    const char* scored;                   // the image it is scored by unless another is asked for
    // Its step after the mask (a baseline's: after the resize) runs mostly on
    // the library's pool; false: it is short and serial.
    bool pooled;
};

// Every method: the interactive tool's in the order it compares them, then the baselines.
const std::vector<MethodEntry>& methodTable();

// The entry whose keyword equals name exactly, or nullptr (the programs' "none" too).
const MethodEntry* methodFind(const std::string& name);

// The interactive tool's method for name: a saliency method, else nullptr (none).
const MethodEntry* interactiveMethodFind(const std::string& name);

// The keyword of the method that runs no method, and the default submethod.
using objectsplit::kDefaultSubmethod;
using objectsplit::kNoMethod;

// Every submethod a method takes, comma-separated, in the table's order.
std::string submethodNames();
