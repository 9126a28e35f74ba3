/*
 * Builds the one list of methods that the pass, its checks and the mask scoring look up by
 * keyword. The list is made on the first request and then kept unchanged, so lookups can hand out
 * pointers into it. An entry carries either a process function or a baseline model, and
 * frameStepRest picks its branch by which one is set.
 */
#include "pass/methodtable.hpp"

#include <algorithm>

#include "pass/baselines.hpp"
#include "saliency/methods/framecnt.hpp"
#include "saliency/methods/histogram.hpp"
#include "saliency/methods/motionseg.hpp"
#include "saliency/methods/optflow.hpp"

namespace {

// Keeps the model's address, not a copy, so the model must outlive the table. The scored image is
// "binary" because modelApply writes the model's mask to saliencyBinary.
MethodEntry baselineEntry(const char* keyword, const BaselineModel& model) {
    std::vector<const char*> images;
    // The same flag steers backgroundTake, so mog, whose flag is false, lists no image.
    if (model.background) {
        images.push_back("background");
    }
    return {keyword, nullptr, &model, {}, {}, images, "binary", true};
}

std::vector<MethodEntry> tableMake() {
    return {
        {"motionseg",
         [](LoopState& state, const std::string&) { motionsegProcess(state); },
         nullptr,
         {},
         {},
         {},
         "binary",
         false},
        {"framecnt",
         [](LoopState& state, const std::string&) { framecntProcess(state); },
         nullptr,
         {},
         {{"framecnt", nullptr, {}, false}},
         {"framecnt"},
         "framecnt",
         false},
        {"optflow",
         optflowProcess,
         nullptr,
         {"otsu", "adaptive"},
         {{"saliencyBinaryOrig", nullptr, {}, false},
          {"Flow histogram", "otsu", kHistogramPlotSize, true},
          {"Flow magnitude", nullptr, {}, true},
          {"Optflow processed result", nullptr, {}, true}},
         {"flowMagnitude", "flowResult"},
         "flowResult",
         true},
        baselineEntry("mog2", kMog2Model),
        baselineEntry("knn", kKnnModel),
        baselineEntry("mog", kMogModel),
        baselineEntry("gmg", kGmgModel),
        baselineEntry("cnt", kCntModel),
        baselineEntry("gsoc", kGsocModel),
        baselineEntry("lsbp", kLsbpModel),
    };
}

}  // namespace

const std::vector<MethodEntry>& methodTable() {
    // Initialised once even if several threads make the first call together.
    static const std::vector<MethodEntry> table = tableMake();
    return table;
}

const MethodEntry* methodFind(const std::string& name) {
    for (const MethodEntry& entry : methodTable()) {
        if (name == entry.keyword) {
            return &entry;
        }
    }
    return nullptr;
}

// A baseline such as "mog2" is found but yields nullptr, just as an unknown name does.
const MethodEntry* interactiveMethodFind(const std::string& name) {
    const MethodEntry* entry = methodFind(name);
    return entry != nullptr && entry->baseline == nullptr ? entry : nullptr;
}

std::string submethodNames() {
    std::vector<std::string> names;
    for (const MethodEntry& entry : methodTable()) {
        for (const char* submethod : entry.submethods) {
            // Compares text, as names holds strings; the first occurrence fixes the order. Only
            // optflow lists submethods, which gives "otsu, adaptive".
            if (std::find(names.begin(), names.end(), submethod) == names.end()) {
                names.push_back(submethod);
            }
        }
    }
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}
