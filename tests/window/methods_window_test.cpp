/*
 * Runs the tool on a short sample clip with framecnt and motionseg and compares its windows and
 * stored mask with images worked out here. Each test waits for the pause, takes its shots while
 * the windows hold still, and only then sends "s", which stores the images and lets the run go on
 * to its end. The two differ in their effect on the mask: framecnt leaves it as it was, motionseg
 * draws into it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"
#include "window_harness.hpp"

namespace {

const cv::Size kClipSize(320, 240);
constexpr int kClipFrames = 8;

class MethodsWindow : public WindowTest {
protected:
    static std::string clip() { return sampleClipPath(kClipSize, kClipFrames); }
};

// The plain salient mask of the sample frame of this index, as the loop computes it.
cv::Mat maskOfFrame(int index) {
    cv::Mat map;
    cv::Mat mask;
    frontEndReference(displayFrame(sampleFrame(kClipSize, index)), map, mask);
    return mask;
}

TEST_F(MethodsWindow, FramecntShowsPixelsThatTurnedSalient) {
    TempDir images;
    // Start 0, hold 6: the pause follows the sixth pass, frame index 5.
    ToolRun run({clip(), "0", "6", "framecnt"}, {{"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 6")) << run.errors();
    // The list is in byte order, capitals first, not in the order of creation.
    EXPECT_EQ(windowTitles(),
              (std::vector<std::string>{"Original", "framecnt", "saliencyBinary", "saliencyMap"}));
    const cv::Mat shown = windowShot("framecnt");
    const cv::Mat binaryShot = windowShot("saliencyBinary");
    run.key("framecnt", "s");
    ASSERT_TRUE(run.waitLine("Images stored"));
    EXPECT_EQ(run.wait(), 0);

    // Salient in pass 5 and not salient in at least one of passes 0 to 4.
    const cv::Mat current = maskOfFrame(5);
    cv::Mat everSilent = cv::Mat::zeros(current.size(), CV_8UC1);
    for (int index = 0; index < 5; ++index) {
        // Inverting turns silent pixels to 255, and the OR keeps them. A pixel silent only in pass
        // 4 therefore counts, while one salient in all six passes does not.
        everSilent |= ~maskOfFrame(index);
    }
    const cv::Mat expected = current & everSilent;
    // An empty expected image would prove nothing about the method.
    ASSERT_GT(cv::countNonZero(expected), 0) << "the clip shows no motion";
    EXPECT_TRUE(shotContains(shown, expected));

    // The method leaves the mask alone.
    const cv::Mat stored = cv::imread(images.file("binary.png"), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(imagesEqual(stored, current));
    EXPECT_TRUE(shotContains(binaryShot, stored));
}

TEST_F(MethodsWindow, MotionsegBoxesTheMask) {
    TempDir images;
    ToolRun run({clip(), "1", "3", "motionseg"}, {{"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 3")) << run.errors();
    EXPECT_EQ(windowTitles(),
              (std::vector<std::string>{"Original", "saliencyBinary", "saliencyMap"}));
    const cv::Mat binaryShot = windowShot("saliencyBinary");
    run.key("saliencyBinary", "s");
    ASSERT_TRUE(run.waitLine("Images stored"));
    EXPECT_EQ(run.wait(), 0);

    // Start 1, hold 3: the pause follows frame index 2.
    const cv::Mat plain = maskOfFrame(2);
    std::vector<std::vector<cv::Point>> contours;
    // RETR_CCOMP returns the outlines of holes as well, so these get boxes too.
    cv::findContours(plain.clone(), contours, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    ASSERT_FALSE(contours.empty());
    cv::Mat expected = plain.clone();
    for (const auto& contour : contours) {
        // The contours were all found beforehand, so a box drawn here cannot become part of a
        // later one.
        cv::rectangle(expected, cv::boundingRect(contour), 255);
    }
    // Without a difference, a run that drew no boxes would pass too.
    ASSERT_FALSE(imagesEqual(expected, plain)) << "no box crosses an empty pixel";

    const cv::Mat stored = cv::imread(images.file("binary.png"), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(imagesEqual(stored, expected));
    EXPECT_TRUE(shotContains(binaryShot, stored));
}

}  // namespace
