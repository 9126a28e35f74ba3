/*
 * Finds which image of a pass is scored as its mask and scales that image to a wanted size. Names
 * are matched against the entries of stateImages() marked scored, and the method table tells which
 * of them a method makes. A caller gets an entry from scoredImageDefault or scoredImageFind and
 * hands it to scoredMaskMake, which reads the pixels out of a LoopState through the entry's member
 * pointer.
 */
#include "pass/scoredmask.hpp"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "pass/methodtable.hpp"

namespace {

// Every pass makes the mask; the other scored images are a method's own.
const char* const kEveryPass = "binary";

bool makes(const MethodEntry& entry, const char* image) {
    return std::any_of(entry.images.begin(), entry.images.end(),
                       [&](const char* name) { return std::strcmp(name, image) == 0; });
}

const StateImage* scoredFind(const std::string& name) {
    for (const StateImage& image : stateImages()) {
        if (image.scored && name == image.name) {
            return &image;
        }
    }
    return nullptr;
}

}  // namespace

const StateImage& scoredImageDefault(const std::string& method) {
    const MethodEntry* entry = methodFind(method);
    // A method without a table entry falls back to "binary". The dereference relies on the name
    // chosen here being marked scored in stateImages().
    return *scoredFind(entry != nullptr ? entry->scored : kEveryPass);
}

const StateImage* scoredImageFind(const std::string& name, const std::string& method,
                                  std::string& error) {
    const StateImage* scored = scoredFind(name);
    if (scored == nullptr) {
        std::string names;
        for (const std::string& known : scoredImageNames()) {
            names += (names.empty() ? "" : ", ") + known;
        }
        error = "unknown mask " + name + " (" + names + ")";
        return nullptr;
    }
    const MethodEntry* entry = methodFind(method);
    // "binary" passes whatever the method is, even one absent from the table; another image needs
    // a table entry that lists it.
    if (name == kEveryPass || (entry != nullptr && makes(*entry, scored->name))) {
        return scored;
    }
    std::string makers;
    for (const MethodEntry& other : methodTable()) {
        if (makes(other, scored->name)) {
            makers += (makers.empty() ? "" : ", ") + std::string(other.keyword);
        }
    }
    error = "method " + method + " makes no " + name + " image (only " + makers + " does)";
    return nullptr;
}

std::vector<std::string> scoredImageNames() {
    std::vector<std::string> names;
    for (const StateImage& image : stateImages()) {
        if (image.scored) {
            names.emplace_back(image.name);
        }
    }
    return names;
}

void scoredMaskMake(const LoopState& state, const StateImage& scored, cv::Size size,
                    cv::Mat& mask) {
    const cv::Mat& image = state.*scored.member;
    if (image.empty()) {
        mask = cv::Mat::zeros(size, CV_8UC1);
    } else {
        cv::resize(image, mask, size, 0, 0, cv::INTER_NEAREST_EXACT);
    }
}
