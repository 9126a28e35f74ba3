#include <gtest/gtest.h>

#include <functional>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"
#include "saliency/methods/motionseg.hpp"
#include "testsupport.hpp"

namespace {

const cv::Size kSize(26, 24);

// Sets pixels of rows y0..y1 and columns x0..x1 (inclusive) to value.
void fill(cv::Mat& image, int x0, int y0, int x1, int y1, uchar value = 255) {
    image(cv::Range(y0, y1 + 1), cv::Range(x0, x1 + 1)).setTo(value);
}

// The one-pixel outline of the box with corners (x0, y0) and (x1, y1), inclusive.
void outline(cv::Mat& image, int x0, int y0, int x1, int y1) {
    fill(image, x0, y0, x1, y0);
    fill(image, x0, y1, x1, y1);
    fill(image, x0, y0, x0, y1);
    fill(image, x1, y0, x1, y1);
}

// Vertical bar x 2..9, y 2..21 joined to a horizontal bar x 2..21, y 14..21.
void lShape(cv::Mat& m) {
    fill(m, 2, 2, 9, 21);
    fill(m, 2, 14, 21, 21);
}

struct BoxCase {
    const char* name;
    std::function<void(cv::Mat&)> mask;
    std::function<void(cv::Mat&)> added;  // drawn on top of the mask
};

TEST(Motionseg, DrawsTheBoxOfEveryContourIntoTheMask) {
    const BoxCase cases[] = {
        {"all black: no boxes", [](cv::Mat&) {}, [](cv::Mat&) {}},
        {"filled rectangle: unchanged", [](cv::Mat& m) { fill(m, 3, 4, 17, 12); }, [](cv::Mat&) {}},
        {"single pixel: unchanged", [](cv::Mat& m) { fill(m, 5, 6, 5, 6); }, [](cv::Mat&) {}},
        {"L shape: lines across the empty corner", lShape,
         [](cv::Mat& m) { outline(m, 2, 2, 21, 21); }},
        {"L and a dot in its corner: both boxes",
         [](cv::Mat& m) {
             lShape(m);
             fill(m, 15, 6, 16, 7);
         },
         [](cv::Mat& m) { outline(m, 2, 2, 21, 21); }},
        {"L-shaped ring: the hole's box too",
         [](cv::Mat& m) {
             lShape(m);
             fill(m, 4, 4, 7, 19, 0);
             fill(m, 4, 16, 19, 19, 0);
         },
         [](cv::Mat& m) {
             outline(m, 2, 2, 21, 21);
             // The hole's contour runs on the salient pixels around it.
             outline(m, 3, 3, 20, 20);
         }},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopState state;
        loopStateSized(state, kSize, 1);
        state.saliencyBinary = cv::Mat::zeros(kSize, CV_8UC1);
        c.mask(state.saliencyBinary);
        cv::Mat expected = state.saliencyBinary.clone();
        c.added(expected);
        ShownWindows windows;
        motionsegProcess(state);
        EXPECT_TRUE(imagesEqual(state.saliencyBinary, expected));
        EXPECT_TRUE(windows.shown.empty());
    }
}

TEST(Motionseg, BoxesDoNotCarryOverToTheNextPass) {
    LoopState state;
    loopStateSized(state, kSize, 1);
    state.saliencyBinary = cv::Mat::zeros(kSize, CV_8UC1);
    lShape(state.saliencyBinary);
    motionsegProcess(state);

    // The next pass's mask, written into the same buffer as the frame loop does.
    cv::Mat next = cv::Mat::zeros(kSize, CV_8UC1);
    fill(next, 20, 3, 23, 6);
    next.copyTo(state.saliencyBinary);
    motionsegProcess(state);
    EXPECT_TRUE(imagesEqual(state.saliencyBinary, next));
}

}  // namespace
