/*
 * Starts a loop state with a full log of kFrameLogLength separate all-zero masks, discarding
 * earlier entries.
 */
#include "loopstate.hpp"

void loopStateInit(LoopState& state, cv::Size displaySize, uint32_t frame_num) {
    state.displaySize = displaySize;
    state.frame_log.clear();
    for (int i = 0; i < kFrameLogLength; ++i) {
        state.frame_log.push_back(cv::Mat::zeros(displaySize, CV_8UC1));
    }
    state.frame_num = frame_num;
}
