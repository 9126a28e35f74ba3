#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"
#include "saliency/methods/framecnt.hpp"
#include "testsupport.hpp"

namespace {

const cv::Size kSize(4, 3);
const cv::Point kProbe(1, 2);  // the pixel that follows the timeline

// The other pixels never change: some salient, some not.
cv::Mat backgroundMask() {
    cv::Mat mask = cv::Mat::zeros(kSize, CV_8UC1);
    mask.at<uchar>(0, 0) = 255;
    mask.at<uchar>(1, 3) = 255;
    mask.at<uchar>(2, 2) = 255;
    return mask;
}

// Writes the pass's mask into the existing buffer, as the frame loop's threshold does.
void maskWrite(LoopState& state, bool probeSalient) {
    cv::Mat mask = backgroundMask();
    mask.at<uchar>(kProbe) = probeSalient ? 255 : 0;
    mask.copyTo(state.saliencyBinary);
}

struct TimelineCase {
    const char* name;
    // One char per pass: '#' salient, '.' not salient; '+' / '_' the same in a
    // pass in which the method does not run.
    std::string mask;
    // '#' shown, '.' black, '-' no window in that pass.
    std::string shown;
};

TEST(Framecnt, ShowsPixelsNewlySalientWithinTheWindow) {
    const TimelineCase cases[] = {
        {"first pass is black", "#", "."},
        {"static salient pixel stays black", "############", "............"},
        {"static non-salient pixel stays black", "......", "......"},
        {"salient from pass 3: shown in passes 3 to 11", "...#############", "...#########...."},
        {"one gap: shown for nine passes after it", "#.##########", "..#########."},
        {"flicker", "#.#.#.", "..#.#."},
        {"passes without the method do not count", ".#+++#########", ".#---########."},
        {"a mask of a pass without the method is not logged", "#_#", ".-."},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mask.size(), c.shown.size());
        LoopState state;
        loopStateSized(state, kSize, 1);
        for (size_t pass = 0; pass < c.mask.size(); ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            const char m = c.mask[pass];
            maskWrite(state, m == '#' || m == '+');
            const bool runs = m == '#' || m == '.';
            const cv::Mat before = state.saliencyBinary.clone();
            ShownWindows windows;
            if (runs) {
                framecntProcess(state);
            }
            EXPECT_TRUE(imagesEqual(state.saliencyBinary, before));
            ASSERT_EQ(state.frame_log.size(), 10u);
            if (!runs) {
                EXPECT_TRUE(windows.shown.empty());
                continue;
            }
            ASSERT_EQ(windows.titles(), std::vector<std::string>{"framecnt"});
            cv::Mat expected = cv::Mat::zeros(kSize, CV_8UC1);
            expected.at<uchar>(kProbe) = c.shown[pass] == '#' ? 255 : 0;
            EXPECT_TRUE(imagesEqual(windows.last("framecnt"), expected));
        }
    }
}

TEST(Framecnt, LogEntriesAreOwnImages) {
    LoopState state;
    loopStateSized(state, kSize, 1);
    std::vector<cv::Mat> inverted;  // expected entries, oldest first
    for (int pass = 0; pass < 12; ++pass) {
        cv::Mat mask = cv::Mat::zeros(kSize, CV_8UC1);
        mask.at<uchar>(pass % kSize.height, pass % kSize.width) = 255;
        mask.copyTo(state.saliencyBinary);
        ShownWindows windows;
        framecntProcess(state);
        inverted.push_back(255 - mask);
    }
    // Scribble over the mask in place, as the next pass's threshold would.
    state.saliencyBinary.setTo(255);

    std::set<const uchar*> buffers;
    for (size_t i = 0; i < state.frame_log.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        buffers.insert(state.frame_log[i].data);
        EXPECT_TRUE(imagesEqual(state.frame_log[i], inverted[inverted.size() - 10 + i]));
    }
    EXPECT_EQ(buffers.size(), 10u);
}

}  // namespace
