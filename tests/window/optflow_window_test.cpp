/*
 * Runs the tool with optflow, once with "otsu" and once without a submethod, and compares windows,
 * stored images and the printed threshold with a reference. expectedPass rebuilds the last pass
 * before the pause from two neighbouring sample frames: flow between their saliency maps,
 * magnitude, cleaned mask, then one of the two thresholds. Its parameters and order of steps have
 * to match the tool's, since a change on one side alone alters the images. The shots and lines are
 * taken at the pause, before "s" lets the run go on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "saliency/methods/histogram.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"
#include "window_harness.hpp"

namespace {

const cv::Size kClipSize(320, 240);
constexpr int kClipFrames = 6;

class OptflowWindow : public WindowTest {
protected:
    static std::string clip() { return sampleClipPath(kClipSize, kClipFrames); }
};

// The saliency map and the plain mask of the sample frame of this index.
void mapOfFrame(int index, cv::Mat& map, cv::Mat& mask) {
    frontEndReference(displayFrame(sampleFrame(kClipSize, index)), map, mask);
}

// The images of one pass with flow from frame index - 1 to frame index,
// worked out here step by step.
struct Expected {
    // plot and thresh are filled for Otsu's method only; the adaptive pass leaves them empty and
    // 0.
    cv::Mat binary, magnitude, result, plot;
    double thresh = 0;
};

// Needs an index of at least 1, because the flow starts from the frame before.
Expected expectedPass(int index, bool otsu) {
    cv::Mat prev, map, unused, mask;
    mapOfFrame(index - 1, prev, unused);
    mapOfFrame(index, map, mask);
    cv::UMat flowUMat;
    // UMat arguments let OpenCV compute the flow on an OpenCL device where there is one.
    cv::calcOpticalFlowFarneback(prev.getUMat(cv::ACCESS_READ), map.getUMat(cv::ACCESS_READ),
                                 flowUMat, 0.4, 1, 12, 2, 8, 1.2, 0);
    // The clone gives flow its own pixels, independent of the mapped UMat.
    const cv::Mat flow = flowUMat.getMat(cv::ACCESS_READ).clone();
    Expected e;
    e.binary = mask.clone();
    cv::Mat mag(flow.size(), CV_64FC1);
    for (int y = 0; y < flow.rows; ++y) {
        for (int x = 0; x < flow.cols; ++x) {
            const cv::Vec2f v = flow.at<cv::Vec2f>(y, x);
            mag.at<double>(y, x) = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1]);
            // Compares the length in pixels, before the scaling below. A vector of (0.6, 0.6) is
            // about 0.85 long and clears the mask; (3, 4) is 5 long and keeps it.
            if (mag.at<double>(y, x) < 1.0) {
                e.binary.at<uchar>(y, x) = 0;
            }
        }
    }
    double max = 0;
    cv::minMaxLoc(mag, nullptr, &max);
    // Stretches the longest vector to 256, which the conversion to 8 bits then cuts to 255. With a
    // maximum of 8, a length of 4 becomes 128.
    mag = mag * 256 / max;
    mag.convertTo(e.magnitude, CV_8U);
    if (!otsu) {
        // The constant is subtracted from the local mean, so -10 means a pixel must be more than
        // 10 above it to be set.
        cv::adaptiveThreshold(e.magnitude, e.result, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                              cv::THRESH_BINARY, 501, -10);
        return e;
    }
    // Blurs in place: from here on e.magnitude is the blurred image, the one the run stores and
    // shows.
    cv::GaussianBlur(e.magnitude, e.magnitude, cv::Size(5, 5), 1.1);
    // With THRESH_OTSU the given 0 is ignored, and the call returns the threshold it chose.
    const double t = cv::threshold(e.magnitude, e.result, 0, 255, cv::THRESH_OTSU);
    double max2 = 0;
    // Blurring can lower the peak, so the maximum is taken again.
    cv::minMaxLoc(e.magnitude, nullptr, &max2);
    const cv::Mat source = e.magnitude * 256 / max2;
    // Scaled like the image it belongs to: a threshold of 50 with a maximum of 200 becomes 256 *
    // 50 / 200 = 64.
    e.thresh = 256 * t / max2;
    // Keeps anything printed during the plot out of the test's output. The capture must be ended
    // below before another can start.
    testing::internal::CaptureStdout();
    histogramCompute(source, e.plot, e.thresh, cv::Mat(), [](const std::string&) {});
    testing::internal::GetCapturedStdout();
    return e;
}

int threshLines(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        // Searching backwards from position 0 can match only at the start of the line.
        return l.rfind("Thresh: ", 0) == 0;
    }));
}

TEST_F(OptflowWindow, OtsuShowsSevenWindowsAndStoresTheLastFlow) {
    TempDir images;
    // Start 0, hold 4: four passes, frame indices 0 to 3, three of them with flow.
    ToolRun run({clip(), "0", "4", "optflow", "otsu"}, {{"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 4")) << run.errors();
    EXPECT_EQ(windowTitles(),
              (std::vector<std::string>{"Flow histogram", "Flow magnitude",
                                        "Optflow processed result", "Original", "saliencyBinary",
                                        "saliencyBinaryOrig", "saliencyMap"}));
    // Read before the key is sent, so that "Frame: 4" is still the last line.
    const std::vector<std::string> paused = run.lines();
    // The first pass has no earlier map to compare with and prints no threshold: 4 - 1 = 3.
    EXPECT_EQ(threshLines(paused), 3);
    const cv::Mat magnitudeShot = windowShot("Flow magnitude");
    const cv::Mat resultShot = windowShot("Optflow processed result");
    const cv::Mat plotShot = windowShot("Flow histogram");
    const cv::Mat origShot = windowShot("saliencyBinaryOrig");
    run.key("Flow magnitude", "s");
    ASSERT_TRUE(run.waitLine("Images stored"));
    EXPECT_EQ(run.wait(), 0);

    const Expected e = expectedPass(3, true);
    ASSERT_GT(cv::countNonZero(e.result), 0) << "the clip shows no motion";
    std::ostringstream thresh;
    // The stream's default of six significant digits has to give the same text as the tool prints.
    thresh << "Thresh: " << e.thresh;
    // The pass before the pause printed the last line before "Frame: 4".
    ASSERT_GE(paused.size(), 2u);
    EXPECT_EQ(paused[paused.size() - 2], thresh.str());

    const auto read = [&](const char* name) {
        return cv::imread(images.file(name), cv::IMREAD_UNCHANGED);
    };
    cv::Mat plain, map;
    mapOfFrame(3, map, plain);
    EXPECT_TRUE(imagesEqual(read("map.png"), map));
    EXPECT_FALSE(read("raw.png").empty());
    EXPECT_TRUE(imagesEqual(read("flowMagnitude.png"), e.magnitude));
    EXPECT_TRUE(imagesEqual(read("flowResult.png"), e.result));
    EXPECT_TRUE(imagesEqual(read("binary.png"), e.binary));
    EXPECT_TRUE(shotContains(magnitudeShot, e.magnitude));
    EXPECT_TRUE(shotContains(resultShot, e.result));
    EXPECT_TRUE(shotContains(plotShot, e.plot));
    // This window shows the mask before the method cleared the slow pixels, whereas binary.png
    // holds it afterwards.
    EXPECT_TRUE(shotContains(origShot, plain));
}

TEST_F(OptflowWindow, AdaptiveShowsSixWindowsAndNoThreshold) {
    TempDir images;
    // Start 1, hold 3: frame indices 1 and 2, one pass with flow; no histogram.
    ToolRun run({clip(), "1", "3", "optflow"}, {{"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 3")) << run.errors();
    EXPECT_EQ(windowTitles(),
              (std::vector<std::string>{"Flow magnitude", "Optflow processed result", "Original",
                                        "saliencyBinary", "saliencyBinaryOrig", "saliencyMap"}));
    EXPECT_EQ(threshLines(run.lines()), 0);
    run.key("Flow magnitude", "s");
    ASSERT_TRUE(run.waitLine("Images stored"));
    EXPECT_EQ(run.wait(), 0);

    // Frame indices 1 and 2 are the only pair this run has seen, so the reference is built from
    // them.
    const Expected e = expectedPass(2, false);
    ASSERT_GT(cv::countNonZero(e.result), 0) << "the clip shows no motion";
    EXPECT_TRUE(imagesEqual(cv::imread(images.file("flowMagnitude.png"), cv::IMREAD_UNCHANGED),
                            e.magnitude));
    EXPECT_TRUE(
        imagesEqual(cv::imread(images.file("flowResult.png"), cv::IMREAD_UNCHANGED), e.result));
    EXPECT_TRUE(imagesEqual(cv::imread(images.file("binary.png"), cv::IMREAD_UNCHANGED), e.binary));
}

}  // namespace
