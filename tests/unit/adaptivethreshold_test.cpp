// The own Gaussian adaptive threshold against the library's, byte for byte and,
// through the mean it compares with, float for float. The same tests run once
// more with OPENCV_CPU_DISABLE=AVX2,FMA3,AVX (ctest unit_tests_cpu_fallback),
// where the library and the own code take their SSE paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/loopstate.hpp"
#include "kernels/adaptivethreshold.hpp"
#include "kernels/farneback.hpp"
#include "kernels/finegrained.hpp"
#include "saliency/methods/optflow.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

const cv::Size kDisplaySize(kDisplayWidth, kDisplayHeight);
const cv::Size kClipSize(1280, 720);
constexpr double kMaxValue = 255;
constexpr double kDelta = -10;
// The saliency mask's block, the flow magnitude's, and the smallest the own code takes.
constexpr int kBlockSizes[] = {31, 501, 7};

cv::Mat libraryThreshold(const cv::Mat& src, int blockSize) {
    cv::Mat dst;
    cv::adaptiveThreshold(src, dst, kMaxValue, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY,
                          blockSize, kDelta);
    return dst;
}

// The float mean the library's threshold rounds and compares with.
cv::Mat libraryMean(const cv::Mat& src, int blockSize) {
    cv::Mat srcFloat;
    src.convertTo(srcFloat, CV_32F);
    cv::Mat mean;
    cv::GaussianBlur(srcFloat, mean, cv::Size(blockSize, blockSize), 0, 0,
                     cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    return mean;
}

// The own threshold and mean of src against the library's, at 1 thread, 2 and
// all cores. One set of buffers and one output serve every case, so changes
// of size between calls are covered too.
void expectLibraryResult(const cv::Mat& src, int blockSize, const std::string& name) {
    static AdaptiveThresholdBuffers buffers;
    static cv::Mat own;
    static cv::Mat ownMean;
    const cv::Mat expected = libraryThreshold(src, blockSize);
    const cv::Mat expectedMean = libraryMean(src, blockSize);
    for (const int threads : threadCounts()) {
        const ThreadsSet set(threads);
        adaptiveThresholdCompute(src, own, kMaxValue, blockSize, kDelta, buffers);
        adaptiveMeanCompute(src, ownMean, blockSize, buffers);
        const std::string where = name + ", block " + std::to_string(blockSize) + ", " +
                                  std::to_string(threads) + " threads";
        EXPECT_EQ(firstDifference(expectedMean, ownMean), "") << where << ": mean";
        EXPECT_EQ(firstDifference(expected, own), "") << where << ": threshold";
    }
}

// The saliency map of a generated clip frame as the frame loop computes it.
cv::Mat clipSaliencyMap(int index) {
    FineGrainedBuffers buffers;
    cv::Mat map;
    saliencyFineGrainedCompute(displayFrame(sampleFrame(kClipSize, index)), map, buffers);
    return map;
}

// Flow magnitude between two maps in 8 bits, as the optflow method thresholds it.
cv::Mat flowMagnitude(const cv::Mat& before, const cv::Mat& after) {
    cv::Mat flow;
    FarnebackBuffers flowBuffers;
    farnebackFlowCompute(before, after, flow, flowBuffers);
    cv::Mat mask(flow.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat flowTemp, magnitude;
    flowStillClear(flow, flowTemp, mask, FlowSettings{}.stillBelow);
    flowMagnitudeScale(flowTemp, magnitude);
    return magnitude;
}

cv::Mat rampImage(cv::Size size) {
    cv::Mat image(size, CV_8UC1);
    const int span = std::max(1, size.width + size.height - 2);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            image.at<uchar>(y, x) = static_cast<uchar>(255 * (x + y) / span);
        }
    }
    return image;
}

cv::Mat checkerboardImage(cv::Size size) {
    constexpr int kSquare = 8;
    cv::Mat image(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            image.at<uchar>(y, x) = ((x / kSquare + y / kSquare) % 2) != 0 ? 255 : 0;
        }
    }
    return image;
}

cv::Mat dotsImage(cv::Size size) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(0));
    image.at<uchar>(size.height / 2, size.width / 3) = 255;
    const cv::Rect square(size.width * 4 / 5, size.height / 5, 3, 2);
    image(square & cv::Rect(cv::Point(), size)).setTo(200);
    return image;
}

// Zero but at the ends of rows: the first pixel of every third row, the last
// of every fifth, both where they meet.
cv::Mat endsImage(cv::Size size) {
    cv::Mat image(size, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < size.height; ++y) {
        if (y % 3 == 0) {
            image.at<uchar>(y, 0) = 180;
        }
        if (y % 5 == 0) {
            image.at<uchar>(y, size.width - 1) = 90;
        }
    }
    return image;
}

cv::Mat saliencyLikeImage(cv::Size size) {
    FineGrainedBuffers buffers;
    cv::Mat map;
    saliencyFineGrainedCompute(sampleFrame(size, 3), map, buffers);
    return map;
}

TEST(ExactThreshold, SyntheticImagesAtEverySize) {
    struct ImageCase {
        const char* name;
        cv::Mat (*make)(cv::Size);
    };
    const ImageCase images[] = {
        {"flat 0", [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(0)); }},
        {"flat 255", [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(255)); }},
        {"ramp", rampImage},
        {"checkerboard", checkerboardImage},
        {"noise",
         [](cv::Size s) { return noiseImage(s, CV_8UC1, static_cast<uint64_t>(s.area())); }},
        {"saliency map", saliencyLikeImage},
        // Zero but for a pixel and a small square: most taps of most rows
        // reach no pixel that is not zero.
        {"dots", dotsImage},
        {"ends", endsImage},
    };
    // The working size; narrower and lower than the blocks; widths that end in
    // a part of a vector; one row, one column, one pixel.
    const cv::Size sizes[] = {kDisplaySize, {333, 17}, {100, 80}, {7, 5}, {37, 1}, {1, 40}, {1, 1}};
    for (const cv::Size& size : sizes) {
        for (const ImageCase& image : images) {
            const cv::Mat src = image.make(size);
            for (const int blockSize : kBlockSizes) {
                expectLibraryResult(src, blockSize,
                                    std::string(image.name) + " " + std::to_string(size.width) +
                                        "x" + std::to_string(size.height));
            }
        }
    }
}

TEST(ExactThreshold, SaliencyMapsAndFlowMagnitudesOfAClip) {
    constexpr int kFrames = 3;
    std::vector<cv::Mat> maps;
    for (int i = 0; i < kFrames; ++i) {
        maps.push_back(clipSaliencyMap(i));
        expectLibraryResult(maps.back(), 31, "saliency map " + std::to_string(i));
    }
    for (int i = 1; i < kFrames; ++i) {
        const cv::Mat magnitude = flowMagnitude(maps[i - 1], maps[i]);
        for (const int blockSize : kBlockSizes) {
            expectLibraryResult(magnitude, blockSize, "flow magnitude " + std::to_string(i));
        }
    }
    // A region of a larger map: the library isolates it from the pixels around.
    const cv::Mat large = saliencyLikeImage(cv::Size(1200, 700));
    expectLibraryResult(large(cv::Rect(cv::Point(61, 37), kDisplaySize)), 501, "region");
}

TEST(ExactThreshold, FiftyRunsAtAllCoresAgree) {
    constexpr int kRuns = 50;
    const ThreadsSet set(cv::getNumberOfCPUs());
    const cv::Mat maps[] = {clipSaliencyMap(4), clipSaliencyMap(5)};
    const cv::Mat magnitude = flowMagnitude(maps[0], maps[1]);
    struct Case {
        const char* name;
        const cv::Mat& src;
        int blockSize;
    };
    const Case cases[] = {{"flow magnitude", magnitude, 501}, {"saliency map", maps[1], 31}};
    AdaptiveThresholdBuffers buffers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat expected = libraryThreshold(c.src, c.blockSize);
        const cv::Mat expectedMean = libraryMean(c.src, c.blockSize);
        cv::Mat own;
        cv::Mat ownMean;
        for (int run = 0; run < kRuns; ++run) {
            adaptiveThresholdCompute(c.src, own, kMaxValue, c.blockSize, kDelta, buffers);
            adaptiveMeanCompute(c.src, ownMean, c.blockSize, buffers);
            ASSERT_EQ(firstDifference(expected, own), "") << "run " << run;
            ASSERT_EQ(firstDifference(expectedMean, ownMean), "") << "run " << run;
        }
    }
}

// The own path the library's dispatch calls for on this processor.
ThresholdPath ownPath() {
    if (!cv::checkHardwareSupport(CV_CPU_AVX2)) {
        return ThresholdPath::MultiplyThenAdd;
    }
    return cv::checkHardwareSupport(CV_CPU_FMA3) ? ThresholdPath::FusedMultiplyAdd
                                                 : ThresholdPath::Library;
}

TEST(ExactThreshold, OtherArgumentsGiveTheLibraryResultOrItsError) {
    struct Case {
        const char* name;
        cv::Mat src;
        double maxValue;
        int blockSize;
        double delta;
        bool own;  // the own code computes it
    };
    const cv::Mat noise = noiseImage(cv::Size(90, 70), CV_8UC1, 7);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"the tool's arguments", noise, 255, 31, -10, true},
        {"maximum rounded", noise, 100.5, 31, -10, true},
        {"maximum saturated", noise, 300, 31, -10, true},
        {"maximum 0", noise, 0, 31, -10, true},
        {"constant rounded up", noise, 255, 31, -2.5, true},
        {"positive constant", noise, 255, 31, 3.25, true},
        {"constant above every difference", noise, 255, 31, -300, true},
        {"constant below every difference", noise, 255, 31, 300, true},
        {"block 9, a fixed kernel", noise, 255, 9, -10, true},
        {"block 5, the library's small filter", noise, 255, 5, -10, false},
        {"block 3", noise, 255, 3, -10, false},
        {"negative maximum", noise, -1, 31, -10, false},
        {"maximum not a number", noise, nan, 31, -10, false},
        {"constant not a number", noise, 255, 31, nan, false},
        {"huge constant", noise, 255, 31, 1e12, false},
        {"block beyond the own code's", noise(cv::Rect(0, 0, 5, 4)), 255, 65537, -10, false},
        {"even block", noise, 255, 30, -10, false},
        {"block 1", noise, 255, 1, -10, false},
        {"three channels", cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3)), 255, 31, -10, false},
        {"float image", cv::Mat(20, 30, CV_32FC1, cv::Scalar(4)), 255, 31, -10, false},
        {"empty image", cv::Mat(), 255, 31, -10, false},
    };
    AdaptiveThresholdBuffers buffers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adaptiveThresholdPath(c.src, c.maxValue, c.blockSize, c.delta),
                  c.own ? ownPath() : ThresholdPath::Library);
        cv::Mat expected;
        bool libraryThrew = false;
        try {
            cv::adaptiveThreshold(c.src, expected, c.maxValue, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                  cv::THRESH_BINARY, c.blockSize, c.delta);
        } catch (const cv::Exception&) {
            libraryThrew = true;
        }
        cv::Mat own;
        if (libraryThrew) {
            EXPECT_THROW(
                adaptiveThresholdCompute(c.src, own, c.maxValue, c.blockSize, c.delta, buffers),
                cv::Exception);
        } else {
            adaptiveThresholdCompute(c.src, own, c.maxValue, c.blockSize, c.delta, buffers);
            EXPECT_EQ(firstDifference(expected, own), "");
        }
    }
}

TEST(ExactThreshold, InPlace) {
    const cv::Mat map = clipSaliencyMap(2);
    AdaptiveThresholdBuffers buffers;
    for (const int blockSize : kBlockSizes) {
        SCOPED_TRACE(blockSize);
        const cv::Mat expected = libraryThreshold(map, blockSize);
        cv::Mat image = map.clone();
        adaptiveThresholdCompute(image, image, kMaxValue, blockSize, kDelta, buffers);
        EXPECT_EQ(firstDifference(expected, image), "");
    }
}

}  // namespace
