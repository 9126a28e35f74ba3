#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"

// The images of stateImages() marked scored can be written and scored as a
// pass's mask.

// The image a method is scored by unless another is asked for: its own
// segmentation ("flowResult" for optflow, "framecnt" for framecnt), else the
// salient mask as the method left it ("binary"), which for a baseline is its
// model's mask.
const StateImage& scoredImageDefault(const std::string& method);

// The image called name for method ("none", a keyword of the method table or a baseline);
// nullptr with the reason in error when there is none such or the method does
// not make it.
const StateImage* scoredImageFind(const std::string& name, const std::string& method,
                                  std::string& error);

// The names of every scored image, in order.
std::vector<std::string> scoredImageNames();

// The scored image of the latest pass scaled to size by pixel centres
// (INTER_NEAREST_EXACT); all 0 while the method has not made it yet (the
// flow result of the first pass).
void scoredMaskMake(const LoopState& state, const StateImage& scored, cv::Size size, cv::Mat& mask);
