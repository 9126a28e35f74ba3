#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "core/loopstate.hpp"

// One pass of the optical-flow method: flow from prevgray to saliencyMap,
// still pixels cleared from saliencyBinary, the magnitude thresholded by Otsu
// ("otsu") or adaptively (any other text) into flowProcessResult.
void optflowProcess(LoopState& state, const std::string& optflow_submethod);

// Writes the length of every vector of flow (CV_32FC2) into flowTemp
// (CV_64FC1, same size) and clears the pixels of saliencyBinary that moved
// less than stillBelow pixels; a length that is not a number leaves its pixel alone.
// Returns the largest length, as cv::minMaxLoc finds it in flowTemp.
double flowStillClear(const cv::Mat& flow, cv::Mat& flowTemp, cv::Mat& saliencyBinary,
                      double stillBelow);

// The smallest square whose root is not below stillBelow: the root rounds
// monotonically, so a length is below stillBelow exactly where its square is
// below this (0 for stillBelow <= 0; NaN and infinities are returned as they are).
double flowStillSquares(double stillBelow);

// Rescales flowTemp in place so its largest value (largest, or as cv::minMaxLoc
// finds it) becomes 256 and converts it to 8 bits into flowMagnitude; all zero
// when the largest value is 0.
void flowMagnitudeScale(cv::Mat& flowTemp, cv::Mat& flowMagnitude, double largest);
void flowMagnitudeScale(cv::Mat& flowTemp, cv::Mat& flowMagnitude);

// Both steps at once, the same pixels as flowStillClear then flowMagnitudeScale:
// the squared lengths clear the mask and give the largest length, then the
// lengths are measured row by row for scaling, instead of being kept in
// flowTemp, which serves only where a length is not a number.
void flowMagnitudeMake(const cv::Mat& flow, cv::Mat& saliencyBinary, double stillBelow,
                       cv::Mat& flowTemp, cv::Mat& flowMagnitude);
