/*
 * Prepares the state of the frame loop and gives its passes shared helpers for thresholding, for
 * output and for finding the kept images by name. The settings must be in place before
 * loopStateInit, which takes the image size and the number of logged masks from them. The helpers
 * only read the state; the threshold writes to the caller's dst and buffers.
 */
#include "core/loopstate.hpp"

#include <opencv2/imgproc.hpp>

void adaptiveThresholdApply(const LoopState& state, const cv::Mat& src, cv::Mat& dst, int blockSize,
                            double delta, AdaptiveThresholdBuffers& buffers) {
    constexpr double kMaskOn = 255;
    if (state.reference) {
        cv::adaptiveThreshold(src, dst, kMaskOn, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY,
                              blockSize, delta);
    } else {
        adaptiveThresholdCompute(src, dst, kMaskOn, blockSize, delta, buffers);
    }
}

void stateShow(const LoopState& state, const std::string& title, const cv::Mat& image) {
    // Calling an empty std::function throws, hence the test; an image not filled yet is skipped.
    if (state.sinks.show && !image.empty()) {
        state.sinks.show(title, image);
    }
}

void stateStatus(const LoopState& state, const std::string& line) {
    if (state.sinks.status) {
        state.sinks.status(line);
    }
}

void loopStateInit(LoopState& state, uint32_t frame_num) {
    state.displaySize = cv::Size(state.settings.size.width, state.settings.size.height);
    state.frame_log.clear();
    for (int i = 0; i < state.settings.framecnt.length; ++i) {
        // zeros is called anew for each entry because copies of one cv::Mat would share their
        // pixels.
        state.frame_log.push_back(cv::Mat::zeros(state.displaySize, CV_8UC1));
    }
    state.baseline.release();
    state.baselineModel = nullptr;
    state.baselineBackground.release();
    state.frame_num = frame_num;
}

const std::vector<StateImage>& stateImages() {
    using objectsplit::Images;
    // Built once, at the first call, so the returned reference stays valid. The last two columns
    // are toolStores and scored: framecnt is scored but not stored by the tool.
    static const std::vector<StateImage> images = {
        {"raw", &LoopState::frame, &Images::raw, true, false},
        {"map", &LoopState::saliencyMap, &Images::map, true, false},
        {"binary", &LoopState::saliencyBinary, &Images::binary, true, true},
        {"flowMagnitude", &LoopState::flowMagnitude, &Images::flowMagnitude, true, false},
        {"flowResult", &LoopState::flowProcessResult, &Images::flowResult, true, true},
        {"framecnt", &LoopState::framecntResult, &Images::framecnt, false, true},
        {"background", &LoopState::baselineBackground, &Images::background, false, false},
    };
    return images;
}
