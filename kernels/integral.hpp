#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// The box-sum table of a non-empty CV_8UC1 image, bit for bit what
// cv::integral(image, table, CV_32F) computes on this processor, but on the
// library's thread pool. It is written into padded, (rows + 1) x (padLeft +
// cols + 1 + padRight) CV_32FC1, with padLeft copies of the table's first
// column (zero) before it and padRight copies of its last column after it;
// returns the table alone, a view of padded. offsets is the caller's scratch,
// kept between calls.
cv::Mat integralPadded(const cv::Mat& image, int padLeft, int padRight, cv::Mat& padded,
                       std::vector<int32_t>& offsets);
