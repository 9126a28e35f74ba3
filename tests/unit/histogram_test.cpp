#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "saliency/methods/histogram.hpp"
#include "saliency/ui.hpp"
#include "testsupport.hpp"

namespace {

constexpr double kNoThresh = std::numeric_limits<double>::quiet_NaN();

// Draws the plot of src and returns it with what was printed.
cv::Mat plot(const cv::Mat& src, double thresh, std::string* printed = nullptr,
             const cv::Mat& mask = cv::Mat()) {
    cv::Mat dst(7, 9, CV_32FC1, cv::Scalar(5));  // replaced whatever it holds
    testing::internal::CaptureStdout();
    histogramCompute(src, dst, thresh, mask, statusPrint);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) {
        *printed = out;
    }
    EXPECT_EQ(dst.size(), cv::Size(512, 400));
    EXPECT_EQ(dst.type(), CV_8UC3);
    return dst;
}

// Every grey level, level g in column g, in 64 rows.
cv::Mat ramp() {
    cv::Mat src(64, 256, CV_8UC1);
    for (int x = 0; x < src.cols; ++x) {
        src.col(x).setTo(x);
    }
    return src;
}

struct MarkerCase {
    double thresh;
    int column;  // -1: no marker
    const char* printed;
};

TEST(Histogram, MarkerAtTheRoundedThreshold) {
    const double inf = std::numeric_limits<double>::infinity();
    const MarkerCase cases[] = {
        {127.6, 256, "Thresh: 127.6\n"},
        {126.5, 254, "Thresh: 126.5\n"},  // halves away from zero
        {1.0, 2, "Thresh: 1\n"},
        {254.6, 510, "Thresh: 254.6\n"},
        {0.0, -1, "Thresh: 0\n"},
        {0.4, -1, "Thresh: 0.4\n"},
        {255.6, -1, "Thresh: 255.6\n"},
        {-3.0, -1, "Thresh: -3\n"},
        {kNoThresh, -1, "Thresh: nan\n"},
        {inf, -1, "Thresh: inf\n"},
        {-inf, -1, "Thresh: -inf\n"},
        {1.0 / 3, -1, "Thresh: 0.333333\n"},
        {1234567.0, -1, "Thresh: 1.23457e+06\n"},
    };
    const cv::Mat src = ramp();
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.printed);
        std::string printed;
        const cv::Mat shown = plot(src, c.thresh, &printed);
        EXPECT_EQ(printed, c.printed);
        const std::vector<int> red = columnsOf(shown, kPlotMarker);
        if (c.column < 0) {
            EXPECT_TRUE(red.empty());
        } else {
            // Thickness 2: the column and its two neighbours, top to bottom.
            EXPECT_EQ(red, (std::vector<int>{c.column - 1, c.column, c.column + 1}));
            EXPECT_EQ(topRow(shown, c.column - 1, kPlotMarker), 0);
        }
    }
}

TEST(Histogram, MarkerCoversTheSegmentBeforeItAndNotTheOneAfter) {
    // Levels 100 and 102 only: the curve jumps up and down around x = 200 and 204.
    cv::Mat src(4, 8, CV_8UC1, cv::Scalar(100));
    src.rowRange(0, 2).setTo(102);
    const cv::Mat shown = plot(src, 101.0);  // marker at x = 202, on the floor between
    // The segment from bin 100 (top) down to bin 101 (floor) crosses x = 201
    // half way up: the marker lies over it.
    EXPECT_EQ(shown.at<cv::Vec3b>(200, 201), kPlotMarker);
    // The segment from bin 101 up to bin 102 is drawn after the marker.
    EXPECT_EQ(shown.at<cv::Vec3b>(200, 203), kPlotCurve);
}

TEST(Histogram, OneLevelGivesAFlatCurveWithOnePeak) {
    for (int level : {0, 100, 254, 255}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const cv::Mat src(30, 17, CV_8UC1, cv::Scalar(level));
        const cv::Mat shown = plot(src, kNoThresh);
        const int peak = 2 * level;
        // Up to the top at the peak (bin 255 holds the largest level) ...
        EXPECT_EQ(topRow(shown, peak, kPlotCurve), 0);
        // ... flat on the lower edge wherever no segment reaches the peak.
        for (int x = 0; x < shown.cols; ++x) {
            if (std::abs(x - peak) > 3) {
                ASSERT_GE(topRow(shown, x, kPlotCurve), 398) << "x " << x;
            }
        }
        EXPECT_TRUE(columnsOf(shown, kPlotMarker).empty());
    }
}

TEST(Histogram, CurveHeightIsTheNormalisedCountRoundedHalfToEven) {
    // Largest count 800 and 0 in most bins: a count c is c / 2 pixels high.
    const int counts[] = {1, 3, 5, 7, 800};
    const int heights[] = {0, 2, 2, 4, 400};
    cv::Mat src(1, 816, CV_8UC1, cv::Scalar(0));
    int at = 0;
    for (int k = 0; k < 5; ++k) {
        src.colRange(at, at + counts[k]).setTo(10 * (k + 1));
        at += counts[k];
    }
    const cv::Mat shown = plot(src, kNoThresh);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("count " + std::to_string(counts[k]));
        // Thickness 2 reaches one row above the point.
        EXPECT_EQ(topRow(shown, 20 * (k + 1), kPlotCurve), std::max(0, 399 - heights[k]));
    }
}

TEST(Histogram, MaskLeavesOutItsZeroEntries) {
    cv::Mat src(2, 3, CV_8UC1, cv::Scalar(50));
    src.row(1).setTo(200);
    // One entry per sample in row-major order: the second row is left out.
    cv::Mat mask = (cv::Mat_<uchar>(6, 1) << 1, 1, 1, 0, 0, 0);
    const cv::Mat masked = plot(src, kNoThresh, nullptr, mask);
    EXPECT_TRUE(imagesEqual(masked, plot(cv::Mat(2, 3, CV_8UC1, cv::Scalar(50)), kNoThresh)));
    EXPECT_FALSE(imagesEqual(masked, plot(src, kNoThresh)));
}

}  // namespace
