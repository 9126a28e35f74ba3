#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// Each first image copied into its second, as first.copyTo(second) copies it
// (an empty first releases the second), all of them in one region of the
// library's thread pool when they are large enough to be worth one. No
// destination may be another pair's source.
void imagesCopy(const std::vector<std::pair<const cv::Mat*, cv::Mat*>>& images);
