/*
 * Checks the optical flow method from its single steps up to whole passes. The step tests hand
 * small made-up flow fields to the functions that clear still pixels, find the square bound and
 * scale lengths to 8 bits, and then hold the joined step to the result of the separate ones. The
 * pass tests run optflowProcess on a textured square that moves right, and read back windows,
 * printed text and LoopState. They need two passes on the same state, because the first only
 * leaves a previous map for the second to compute flow from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/loopstate.hpp"
#include "saliency/methods/optflow.hpp"
#include "testsupport.hpp"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct StillCase {
    const char* name;
    float fx, fy;
    uchar before;
    uchar after;
    double magnitude;  // NaN: not a number
};

TEST(OptflowStep, ClearsPixelsThatMovedLessThanOne) {
    // A pixel is cleared only if its length compares below the bound. Exactly one therefore stays,
    // and so does a length that is not a number, because every ordered comparison with NaN is
    // false.
    const StillCase cases[] = {
        {"exactly one, along x", 1.0f, 0.0f, 255, 255, 1.0},
        {"exactly one, along -y", 0.0f, -1.0f, 255, 255, 1.0},
        {"0.999", 0.999f, 0.0f, 255, 0, 0.999f},
        {"still", 0.0f, 0.0f, 255, 0, 0.0},
        {"3-4-5", -3.0f, 4.0f, 255, 255, 5.0},
        // One in single precision, just below one in double precision.
        {"below one only in double", 0.99000001f, 0.141067237f, 255, 0,
         std::sqrt(double(0.99000001f) * 0.99000001f + double(0.141067237f) * 0.141067237f)},
        {"not a number keeps 255", kNaN, 0.0f, 255, 255, kNaN},
        {"not a number keeps 0", 0.5f, kNaN, 0, 0, kNaN},
        {"infinite", kInf, 0.0f, 255, 255, kInf},
        {"moving but not salient", 2.0f, 0.0f, 0, 0, 2.0},
    };
    // Each case at every pixel of a 2 x 9 field in turn, the others still and
    // salient: every lane of a row's vector steps and its last pixel.
    constexpr int kCols = 9;
    for (const StillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Walks all 18 pixels row by row: at = 11 is row 1, column 2.
        for (int at = 0; at < 2 * kCols; ++at) {
            const int y = at / kCols;
            const int x = at % kCols;
            // The background vector has length sqrt(0.3125), about 0.56, so it counts as still.
            // Both components are exact in float, which lets its length be compared without a
            // tolerance below.
            cv::Mat flow(2, kCols, CV_32FC2, cv::Scalar(0.25, 0.5));
            flow.at<cv::Vec2f>(y, x) = cv::Vec2f(c.fx, c.fy);
            cv::Mat binary(2, kCols, CV_8UC1, cv::Scalar(255));
            binary.at<uchar>(y, x) = c.before;
            cv::Mat flowTemp;
            const double largest =
                flowStillClear(flow, flowTemp, binary, FlowSettings{}.stillBelow);
            double smallest = 0;
            double searched = 0;
            cv::minMaxLoc(flowTemp, &smallest, &searched);
            // Equality can hold only if neither side is NaN, so this also demands that a length
            // that is not a number never becomes the largest.
            EXPECT_EQ(largest, searched) << "at " << at;

            // Every pixel but the tested one is still and must end at 0, whatever the tested one
            // does.
            cv::Mat expected = cv::Mat::zeros(2, kCols, CV_8UC1);
            expected.at<uchar>(y, x) = c.after;
            EXPECT_TRUE(imagesEqual(binary, expected)) << "at " << at;
            ASSERT_EQ(flowTemp.type(), CV_64FC1);
            ASSERT_EQ(flowTemp.size(), flow.size());
            const double mag = flowTemp.at<double>(y, x);
            // NaN is unequal even to itself, so EXPECT_EQ cannot check this case.
            if (std::isnan(c.magnitude)) {
                EXPECT_TRUE(std::isnan(mag));
            } else {
                EXPECT_EQ(mag, c.magnitude);
            }
            // The same column in the other row is never the tested pixel, so it must hold the
            // background's length.
            EXPECT_EQ(flowTemp.at<double>((y + 1) % 2, x), std::sqrt(0.25 * 0.25 + 0.5 * 0.5));
        }
    }
}

// The square bound of each stillBelow: the smallest square whose root is not
// below it, also where that is not the rounded square (1.4085..., 0.4882...).
TEST(OptflowStep, StillBoundIsTheSmallestSquareWhoseRootIsNotBelow) {
    // The extremes leave the range of a double when squared. For 1e-300 the square underflows, and
    // the answer is the smallest positive double, whose root is about 2e-162. For 1e200 it
    // overflows, and the answer is infinity, since even the largest finite double has a root of
    // only about 1.3e154.
    const double bounds[] = {
        1.0, 0.3, 2.5, 1e-300, 4e-320, 1e6, 1e200, 1.4085232211491607, 0.48824226763634493};
    for (const double b : bounds) {
        SCOPED_TRACE(b);
        const double t = flowStillSquares(b);
        // The root never falls as its argument grows, so testing t and the double just below it is
        // enough to prove that t is the smallest.
        EXPECT_GE(std::sqrt(t), b);
        EXPECT_LT(std::sqrt(std::nextafter(t, 0.0)), b);
    }
    // No length is below zero or a negative bound, so the square bound is 0 and clears nothing.
    // Squaring -2 to 4 would wrongly clear lengths under 2.
    EXPECT_EQ(flowStillSquares(0.0), 0.0);
    EXPECT_EQ(flowStillSquares(-2.0), 0.0);
    EXPECT_EQ(flowStillSquares(kInf), kInf);
    EXPECT_TRUE(std::isnan(flowStillSquares(kNaN)));
}

struct ScaleCase {
    const char* name;
    std::vector<double> magnitudes;
    std::vector<uchar> expected;
};

TEST(OptflowStep, ScalesTheLargestMagnitudeTo255) {
    // The expected values follow from a factor of 256 over the largest length, with the top
    // saturating from 256 to 255. In the second row the factor is 0.5, so 1, 3 and 5 become 0.5,
    // 1.5 and 2.5 and round to 0, 2 and 2; a factor of 255 / 512 would turn the 3 into 1. All
    // zeros must give zeros although there is no largest length to divide by.
    const ScaleCase cases[] = {
        {"power of two", {0, 0.5, 1, 2}, {0, 64, 128, 255}},
        {"halves round to even", {1, 3, 5, 512}, {0, 2, 2, 255}},
        {"largest not a power of two", {7, 3.5, 0.0136}, {255, 128, 0}},
        {"tiny flow", {1e-9, 2e-9}, {128, 255}},
        {"no flow anywhere", {0, 0, 0}, {0, 0, 0}},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A Mat made from a vector is a single column; reshape turns it into one row, as is done
        // with the expected values.
        cv::Mat flowTemp = cv::Mat(c.magnitudes, true).reshape(1, 1);
        cv::Mat flowMagnitude;
        flowMagnitudeScale(flowTemp, flowMagnitude);
        EXPECT_TRUE(imagesEqual(flowMagnitude, cv::Mat(c.expected, true).reshape(1, 1)));
    }
}

// Both steps at once against one after the other, on fields of many rows at
// every thread count: the lengths measured twice give the same magnitudes and
// mask, and a length that is not a number takes the path through flowTemp.
TEST(OptflowStep, MagnitudesInOneStepEqualTheTwoSteps) {
    // An odd width leaves pixels over at the end of a row for any vector step of two or more.
    const cv::Size size(97, 83);
    cv::Mat noisy(size, CV_32FC2);
    // The fixed seed gives the same field on every run, and a deviation of 2 puts lengths on both
    // sides of each bound used below.
    cv::RNG(7).fill(noisy, cv::RNG::NORMAL, 0, 2);
    cv::Mat withNaN = noisy.clone();
    withNaN.at<cv::Vec2f>(40, 50) = cv::Vec2f(kNaN, 1);
    cv::Mat withInf = noisy.clone();
    withInf.at<cv::Vec2f>(80, 3) = cv::Vec2f(0, -kInf);
    // Lengths within a few units of the last place of each stillBelow below.
    const double stillBelows[] = {1.0, 0.3, 2.5};
    cv::Mat boundary(size, CV_32FC2);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Rows take the three bounds in turn, so row 4 uses 0.3. The angle grows by 0.001 per
            // pixel up to about 8.05 over the 8051 pixels, more than a full circle, and rounding
            // the components to float scatters the lengths just below and just above the bound.
            const double radius = stillBelows[y % 3];
            const double angle = 0.001 * (y * size.width + x);
            boundary.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(radius * std::cos(angle)),
                                                     static_cast<float>(radius * std::sin(angle)));
        }
    }
    const std::pair<const char*, cv::Mat> fields[] = {
        {"noise", noisy},
        {"lengths at the still bound", boundary},
        {"a length not a number", withNaN},
        {"an infinite length", withInf},
        {"still", cv::Mat::zeros(size, CV_32FC2)},
    };
    cv::Mat salient(size, CV_8UC1);
    // The upper end is excluded, so this draws 0 or 1, and the multiplication makes it a mask of 0
    // and 255.
    cv::RNG(8).fill(salient, cv::RNG::UNIFORM, 0, 2);
    salient *= 255;
    for (const auto& [name, flow] : fields) {
        for (const double stillBelow : stillBelows) {
            for (const int threads : threadCounts()) {
                SCOPED_TRACE(std::string(name) + ", still below " + std::to_string(stillBelow) +
                             ", at " + std::to_string(threads) + " threads");
                ThreadsSet pool(threads);
                cv::Mat expectedMask = salient.clone(), expectedTemp, expected;
                // The inner call is an argument and so finishes before the outer function's body
                // starts; expectedTemp is filled by then, provided that it is taken by reference.
                flowMagnitudeScale(expectedTemp, expected,
                                   flowStillClear(flow, expectedTemp, expectedMask, stillBelow));
                // Both ways clear pixels in the mask they are given, so each needs its own clone
                // of the same start.
                cv::Mat mask = salient.clone(), temp, magnitude;
                flowMagnitudeMake(flow, mask, stillBelow, temp, magnitude);
                EXPECT_TRUE(imagesEqual(magnitude, expected));
                EXPECT_TRUE(imagesEqual(mask, expectedMask));
            }
        }
    }
}

// Saliency maps of a small scene: a bright textured square on black that
// moves by kStep pixels to the right per pass.
const cv::Size kMapSize(96, 64);
constexpr int kStep = 3;
const cv::Rect kSquare(24, 20, 20, 20);

// A checkerboard of 4 x 4 pixel cells with values 150 and 250: x = 5, y = 2 gives 1 + 0, which is
// odd, so 250. The texture matters because flow cannot be measured inside an evenly bright area.
cv::Mat squareMap(int pass) {
    cv::Mat map = cv::Mat::zeros(kMapSize, CV_8UC1);
    cv::Mat square(kSquare.size(), CV_8UC1);
    for (int y = 0; y < square.rows; ++y) {
        for (int x = 0; x < square.cols; ++x) {
            square.at<uchar>(y, x) = static_cast<uchar>(150 + 100 * ((x / 4 + y / 4) % 2));
        }
    }
    // Pass 2 shifts the square by 6 to columns 30 to 49, still well inside the 96 columns of the
    // map.
    square.copyTo(map(kSquare + cv::Point(kStep * pass, 0)));
    return map;
}

// One pass of the method on map with an all-salient mask; returns what was printed.
std::string pass(LoopState& state, const cv::Mat& map, const std::string& submethod) {
    // copyTo writes into the buffer already in the state when size and type match, as they do from
    // the second pass on. A previous map that merely shared this buffer would then equal the
    // current one and show no motion.
    map.copyTo(state.saliencyMap);
    state.frame = cv::Mat::zeros(kMapSize, CV_8UC3);
    // Starting from a mask that is salient everywhere, each zero found afterwards was put there by
    // the method.
    state.saliencyBinary = cv::Mat(kMapSize, CV_8UC1, cv::Scalar(255));
    testing::internal::CaptureStdout();
    optflowProcess(state, submethod);
    return testing::internal::GetCapturedStdout();
}

TEST(Optflow, FirstPassOnlyKeepsTheMap) {
    for (const char* submethod : {"otsu", "4"}) {
        SCOPED_TRACE(submethod);
        LoopState state;
        sinksToTool(state);
        ShownWindows windows;
        EXPECT_EQ(pass(state, squareMap(0), submethod), "");
        EXPECT_EQ(windows.titles(), std::vector<std::string>{"saliencyBinaryOrig"});
        EXPECT_TRUE(imagesEqual(state.saliencyBinary, windows.last("saliencyBinaryOrig")));
        EXPECT_EQ(cv::countNonZero(state.saliencyBinary), kMapSize.area());
        EXPECT_TRUE(state.flowMagnitude.empty());
        EXPECT_TRUE(state.flowProcessResult.empty());
        // An own copy: the next pass writes the map in place.
        state.saliencyMap.setTo(7);
        EXPECT_TRUE(imagesEqual(state.prevgray.getMat(cv::ACCESS_READ), squareMap(0)));
    }
}

// The number printed after "Thresh: ", or no value when the text is not one such line.
bool threshRead(const std::string& printed, double& value) {
    const std::string prefix = "Thresh: ";
    // An empty text fails the first test, so back() is not reached for it.
    if (printed.rfind(prefix, 0) != 0 || printed.back() != '\n' ||
        printed.find('\n') != printed.size() - 1) {
        return false;
    }
    char* end = nullptr;
    // For "Thresh: 12.5" and a newline, 13 characters, this takes 13 - 8 - 1 = 4 characters from
    // position 8: "12.5".
    const std::string number = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
    value = std::strtod(number.c_str(), &end);
    // The whole number must be used up. An empty one would pass that test too, as strtod then
    // stops at the terminator at once, hence the second condition. Texts such as "inf" and "nan"
    // are accepted, which the test without flow needs.
    return *end == '\0' && !number.empty();
}

struct SubmethodCase {
    std::string submethod;
    bool otsu;
};

TEST(Optflow, MovingSquareKeepsItsMovingPixels) {
    // Only the exact word "otsu" selects that path; another case, a trailing space or an empty
    // word lead to the adaptive threshold.
    const SubmethodCase cases[] = {
        {"otsu", true}, {"4", false}, {"", false}, {"Otsu", false}, {"otsu ", false},
    };
    for (const SubmethodCase& c : cases) {
        SCOPED_TRACE("submethod '" + c.submethod + "'");
        LoopState state;
        sinksToTool(state);
        ShownWindows windows;
        pass(state, squareMap(0), c.submethod);
        for (int p = 1; p <= 2; ++p) {
            SCOPED_TRACE("pass " + std::to_string(p));
            // Drops the windows of the earlier pass, so that the titles below belong to this pass
            // alone.
            windows.shown.clear();
            const std::string printed = pass(state, squareMap(p), c.submethod);

            std::vector<std::string> titles = {"saliencyBinaryOrig", "Flow magnitude",
                                               "Optflow processed result"};
            if (c.otsu) {
                titles.insert(titles.begin() + 1, "Flow histogram");
            }
            ASSERT_EQ(windows.titles(), titles);
            EXPECT_EQ(cv::countNonZero(windows.last("saliencyBinaryOrig")), kMapSize.area());

            // From the previous map to the current one: the square moved right.
            const cv::Point centre(kSquare.x + kSquare.width / 2 + kStep * (p - 1),
                                   kSquare.y + kSquare.height / 2);
            // The flow vector sits where the square was in the previous map, at x = 34 in pass 1
            // and 37 in pass 2, and points to its place in the current one. It is an estimate,
            // hence the half pixel of tolerance.
            const cv::Vec2f motion = state.flow.at<cv::Vec2f>(centre);
            EXPECT_NEAR(motion[0], kStep, 0.5);
            EXPECT_NEAR(motion[1], 0, 0.5);

            // Kept exactly where the flow is at least one pixel long.
            cv::Mat moving(kMapSize, CV_8UC1);
            for (int y = 0; y < kMapSize.height; ++y) {
                for (int x = 0; x < kMapSize.width; ++x) {
                    const cv::Vec2f v = state.flow.at<cv::Vec2f>(y, x);
                    // Widened before multiplying, because a length just below one in double can
                    // round to one in float and the pixel would then be expected to stay.
                    const double mag = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1]);
                    moving.at<uchar>(y, x) = mag >= 1.0 ? 255 : 0;
                }
            }
            EXPECT_TRUE(imagesEqual(state.saliencyBinary, moving));
            EXPECT_EQ(state.saliencyBinary.at<uchar>(centre), 255);
            EXPECT_EQ(state.saliencyBinary.at<uchar>(0, 0), 0);
            EXPECT_EQ(state.saliencyBinary.at<uchar>(kMapSize.height - 1, kMapSize.width - 1), 0);

            const cv::Mat magnitude = windows.last("Flow magnitude");
            const cv::Mat result = windows.last("Optflow processed result");
            EXPECT_TRUE(imagesEqual(magnitude, state.flowMagnitude));
            EXPECT_TRUE(imagesEqual(result, state.flowProcessResult));
            ASSERT_EQ(magnitude.size(), kMapSize);
            ASSERT_EQ(magnitude.type(), CV_8UC1);
            double max = 0;
            cv::minMaxLoc(magnitude, nullptr, &max);

            if (!c.otsu) {
                EXPECT_EQ(printed, "");
                // Holds on this path only: the blur before Otsu's threshold may lower the peak.
                EXPECT_EQ(max, 255);
                cv::Mat adaptive;
                // The block of 501 is larger than the whole map, so every weighted mean reaches
                // past its border. With -10 subtracted, a pixel must exceed that mean by more than
                // 10 to become 255.
                cv::adaptiveThreshold(magnitude, adaptive, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                      cv::THRESH_BINARY, 501, -10);
                EXPECT_TRUE(imagesEqual(result, adaptive));
                continue;
            }
            double thresh = 0;
            ASSERT_TRUE(threshRead(printed, thresh)) << printed;
            cv::Mat otsu;
            // With the Otsu flag the given threshold of 0 is ignored; the call returns the one it
            // chose.
            const double t = cv::threshold(magnitude, otsu, 0, 255, cv::THRESH_OTSU);
            EXPECT_TRUE(imagesEqual(result, otsu));
            // The printed value is on a scale where the largest magnitude is 256: t = 60 with a
            // maximum of 200 prints 76.8. The tolerance is a thousandth of the printed value.
            EXPECT_NEAR(thresh, 256 * t / max, 1e-3 * thresh);

            const cv::Mat plot = windows.last("Flow histogram");
            // Each of the 256 bins takes two columns of the plot, so 76.8 rounds to bin 77 and the
            // marker covers columns 153 to 155.
            const int marker = 2 * static_cast<int>(std::round(thresh));
            ASSERT_GT(marker, 0);
            ASSERT_LT(marker, 512);
            EXPECT_EQ(columnsOf(plot, kPlotMarker),
                      (std::vector<int>{marker - 1, marker, marker + 1}));
            // The largest blurred magnitude lands in the last bin.
            EXPECT_LT(topRow(plot, 510, kPlotCurve), 399);
        }
    }
}

TEST(Optflow, OtsuBlursTheMagnitudeOfTheAdaptivePath) {
    cv::Mat magnitudes[2];
    for (int k = 0; k < 2; ++k) {
        LoopState state;
        sinksToTool(state);
        ShownWindows windows;
        pass(state, squareMap(0), k == 0 ? "otsu" : "4");
        pass(state, squareMap(1), k == 0 ? "otsu" : "4");
        // Shares the pixels instead of copying them; the reference count keeps them alive after
        // the state is gone.
        magnitudes[k] = state.flowMagnitude;
    }
    cv::Mat blurred;
    // A second sigma of 0 means the same as the first, so 1.1 applies in both directions.
    cv::GaussianBlur(magnitudes[1], blurred, cv::Size(5, 5), 1.1, 0, cv::BORDER_DEFAULT);
    EXPECT_TRUE(imagesEqual(magnitudes[0], blurred));
    // Shows that the blur changes this image at all; otherwise the check above could pass without
    // any blur.
    EXPECT_FALSE(imagesEqual(magnitudes[0], magnitudes[1]));
}

TEST(Optflow, NoFlowAnywhereGivesZeroImages) {
    for (const char* submethod : {"otsu", "4"}) {
        SCOPED_TRACE(submethod);
        LoopState state;
        sinksToTool(state);
        ShownWindows windows;
        const cv::Mat black = cv::Mat::zeros(kMapSize, CV_8UC1);
        pass(state, black, submethod);
        const std::string printed = pass(state, black, submethod);

        // The mask was salient everywhere before the pass, so lengths of zero must have cleared
        // all of it.
        EXPECT_EQ(cv::countNonZero(state.saliencyBinary), 0);
        const cv::Mat zeros = cv::Mat::zeros(kMapSize, CV_8UC1);
        EXPECT_TRUE(imagesEqual(windows.last("Flow magnitude"), zeros));
        EXPECT_TRUE(imagesEqual(windows.last("Optflow processed result"), zeros));
        if (std::string(submethod) == "otsu") {
            double thresh = 0;
            ASSERT_TRUE(threshRead(printed, thresh)) << printed;
            // The magnitudes have a maximum of 0, so scaling the threshold by it gives no finite
            // number.
            EXPECT_FALSE(std::isfinite(thresh)) << printed;
            const cv::Mat plot = windows.last("Flow histogram");
            ASSERT_FALSE(plot.empty());
            // A value that is not finite has no bin, and converting it to an int would be
            // undefined, so the plot must come without a marker.
            EXPECT_TRUE(columnsOf(plot, kPlotMarker).empty());
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

}  // namespace
