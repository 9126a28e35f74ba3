#include "pass/pass.hpp"

#include <algorithm>
#include <iterator>

#include "pass/baselines.hpp"
#include "pass/methodtable.hpp"
#include "saliency/objectsplit.hpp"

const char* const kPassNoMethod = "none";
const char* const kPassDefaultSubmethod = "adaptive";

namespace {
const char* const kSubmethods[] = {"otsu", "adaptive"};

const std::vector<PassImage> kPassImages = {
    {"raw", &LoopState::frame},
    {"map", &LoopState::saliencyMap},
    {"binary", &LoopState::saliencyBinary},
    {"flowMagnitude", &LoopState::flowMagnitude},
    {"flowResult", &LoopState::flowProcessResult},
    {"framecnt", &LoopState::framecntResult},
    {"background", &LoopState::baselineBackground},
};
}  // namespace

std::string passMethodCheck(const std::string& method, const std::string& submethod) {
    if (method != kPassNoMethod && methodFind(method) == nullptr && !baselineIs(method)) {
        std::string names;
        for (const MethodEntry& entry : methodTable) {
            names += std::string(entry.keyword) + ", ";
        }
        names += baselineNames() + ", ";
        return "unknown method " + method + " (" + names + kPassNoMethod + ")";
    }
    if (std::find(std::begin(kSubmethods), std::end(kSubmethods), submethod) ==
        std::end(kSubmethods)) {
        return "unknown submethod " + submethod + " (otsu, adaptive)";
    }
    return "";
}

std::string passSettingsCheck(const std::string& method, const PassSettings& settings) {
    return baselineSettingsCheck(method, settings);
}

void passCompute(LoopState& state, const std::string& method, const std::string& submethod) {
    if (baselineIs(method)) {
        baselineCompute(state, method);
    } else {
        frameCompute(state, method, submethod);
    }
}

const std::vector<PassImage>& passImages() {
    return kPassImages;
}
