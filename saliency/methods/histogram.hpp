#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

// The plot's width and height.
constexpr int hist_w = 512;
constexpr int hist_h = 400;
inline const cv::Size kHistogramPlotSize(hist_w, hist_h);

// The status line of an otsu pass: "Thresh: " with otsuThresh.
std::string histogramThreshLine(double otsuThresh);

// Prints "Thresh: " with otsuThresh through status, then draws the 256-bin histogram of the
// CV_8UC1 image src as a blue curve into dst (512 x 400, CV_8UC3), with a red
// vertical marker at the bin round(otsuThresh) when that bin is 1..255.
// mask is empty (every sample counts) or one CV_8UC1 entry per pixel of src,
// in row-major order; zero entries leave their samples out.
void histogramCompute(const cv::Mat& src, cv::Mat& dst, double otsuThresh, const cv::Mat& mask,
                      const std::function<void(const std::string& line)>& status);
