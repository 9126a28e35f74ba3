#pragma once

#include <initializer_list>
#include <utility>

#include <opencv2/core.hpp>

// Each first image copied into its second, as first.copyTo(second) copies it
// (an empty first releases the second), all of them in one region of the
// library's thread pool when they are large enough to be worth one. No
// destination may be another pair's source.
void imagesCopy(std::initializer_list<std::pair<const cv::Mat*, cv::Mat*>> images);
