#include "saliency/methods/framecnt.hpp"

#include <opencv2/imgproc.hpp>

namespace {
// Mask values above this are salient.
constexpr double kSalientLevel = 128;
constexpr double kMaskOn = 255;
}  // namespace

void framecntProcess(LoopState& state) {
    // A fresh image every pass: the log entries must never share pixels.
    cv::Mat inverseBinary;
    cv::threshold(state.saliencyBinary, inverseBinary, kSalientLevel, kMaskOn,
                  cv::THRESH_BINARY_INV);
    state.frame_log.push_back(inverseBinary);
    state.frame_log.pop_front();

    cv::Mat mask = state.frame_log.front().clone();
    for (size_t i = 1; i < state.frame_log.size(); ++i) {
        cv::bitwise_or(mask, state.frame_log[i], mask);
    }
    cv::bitwise_and(mask, state.saliencyBinary, state.framecntResult);
    stateShow(state, "framecnt", state.framecntResult);
}
