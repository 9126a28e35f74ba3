/*
 * Turns an 8-bit image into a picture of its histogram with the threshold marked. The status line
 * goes out first, then the samples are counted, the counts scaled to the plot's height and joined
 * by line segments. Nothing is kept between calls.
 */
#include "saliency/methods/histogram.hpp"

#include <cmath>
#include <sstream>

#include <opencv2/imgproc.hpp>

namespace {
constexpr int histSize = 256;
constexpr float kHistLow = 0.0f;
constexpr float kHistHigh = 256.0f;  // excluded
constexpr int kLineThickness = 2;
const cv::Scalar kCurveColour(255, 0, 0);
const cv::Scalar kMarkerColour(0, 0, 255);
}  // namespace

std::string histogramThreshLine(double otsuThresh) {
    std::ostringstream line;
    line << "Thresh: " << otsuThresh;
    return line.str();
}

void histogramCompute(const cv::Mat& src, cv::Mat& dst, double otsuThresh, const cv::Mat& mask,
                      const std::function<void(const std::string& line)>& status) {
    status(histogramThreshLine(otsuThresh));

    CV_Assert(!src.empty() && src.type() == CV_8UC1);
    // 512 / 256 = 2 pixels per bin, so bin 100 is drawn at x = 200.
    const int bin_w = cvRound(static_cast<double>(hist_w) / histSize);

    // One column of samples in row-major order; clone() gives a continuous copy.
    cv::Mat histData = src.clone().reshape(1, static_cast<int>(src.total()));

    const int channels[] = {0};
    const float range[] = {kHistLow, kHistHigh};
    const float* histRange[] = {range};
    cv::Mat hist;
    cv::calcHist(&histData, 1, channels, mask, hist, 1, &histSize, histRange, true, false);

    cv::Mat histImage(hist_h, hist_w, CV_8UC3, cv::Scalar(0, 0, 0));
    // Stretches the counts to 0..400, the largest reaching the top edge. With counts from 0 to
    // 1000, a count of 250 becomes 100 and is drawn at y = 400 - 100 = 300, as y grows downwards.
    cv::normalize(hist, hist, 0, histImage.rows, cv::NORM_MINMAX, -1, cv::Mat());

    const double markerBin = std::round(otsuThresh);
    for (int i = 1; i < histSize; ++i) {
        cv::line(histImage, cv::Point(bin_w * (i - 1), hist_h - cvRound(hist.at<float>(i - 1))),
                 cv::Point(bin_w * i, hist_h - cvRound(hist.at<float>(i))), kCurveColour,
                 kLineThickness, cv::LINE_8, 0);
        // Not-a-number never compares equal: no marker.
        if (static_cast<double>(i) == markerBin) {
            cv::line(histImage, cv::Point(bin_w * i, hist_h), cv::Point(bin_w * i, 0),
                     kMarkerColour, kLineThickness, cv::LINE_8, 0);
        }
    }
    histImage.copyTo(dst);
}
