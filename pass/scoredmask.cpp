#include "pass/scoredmask.hpp"

#include <iterator>

#include <opencv2/imgproc.hpp>

namespace {

const ScoredImage kScoredImages[] = {
    {"binary", nullptr, &LoopState::saliencyBinary},
    {"flowResult", "optflow", &LoopState::flowProcessResult},
    {"framecnt", "framecnt", &LoopState::framecntResult},
};
constexpr size_t kBinary = 0;

}  // namespace

const ScoredImage& scoredImageDefault(const std::string& method) {
    for (const ScoredImage& scored : kScoredImages) {
        if (scored.method != nullptr && method == scored.method) {
            return scored;
        }
    }
    return kScoredImages[kBinary];
}

const ScoredImage* scoredImageFind(const std::string& name, const std::string& method,
                                   std::string& error) {
    for (const ScoredImage& scored : kScoredImages) {
        if (name != scored.name) {
            continue;
        }
        if (scored.method != nullptr && method != scored.method) {
            error = "method " + method + " makes no " + name + " image (only " + scored.method +
                    " does)";
            return nullptr;
        }
        return &scored;
    }
    error = "unknown mask " + name + " (" + scoredImageNames() + ")";
    return nullptr;
}

std::string scoredImageNames() {
    std::string names;
    for (const ScoredImage& scored : kScoredImages) {
        names += (names.empty() ? "" : ", ") + std::string(scored.name);
    }
    return names;
}

void scoredMaskMake(const LoopState& state, const ScoredImage& scored, cv::Size size,
                    cv::Mat& mask) {
    const cv::Mat& image = state.*scored.image;
    if (image.empty()) {
        mask = cv::Mat::zeros(size, CV_8UC1);
    } else {
        cv::resize(image, mask, size, 0, 0, cv::INTER_NEAREST_EXACT);
    }
}
