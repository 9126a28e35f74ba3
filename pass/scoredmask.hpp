#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"

// The images of a pass that can be written and scored as its mask, by the
// file stem they are stored under.
struct ScoredImage {
    const char* name;
    cv::Mat LoopState::*image;
};

// The image a method is scored by unless another is asked for: its own
// segmentation ("flowResult" for optflow, "framecnt" for framecnt), else the
// salient mask as the method left it ("binary"), which for a baseline is its
// model's mask.
const ScoredImage& scoredImageDefault(const std::string& method);

// The image called name for method ("none", a keyword of the method table or a baseline);
// nullptr with the reason in error when there is none such or the method does
// not make it.
const ScoredImage* scoredImageFind(const std::string& name, const std::string& method,
                                   std::string& error);

// The names of every scored image, in order.
std::vector<std::string> scoredImageNames();

// The scored image of the latest pass scaled to size by pixel centres
// (INTER_NEAREST_EXACT); all 0 while the method has not made it yet (the
// flow result of the first pass).
void scoredMaskMake(const LoopState& state, const ScoredImage& scored, cv::Size size,
                    cv::Mat& mask);
