#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Working images of the Gaussian adaptive threshold, kept by the caller between
// calls so that images of one size allocate nothing after the first (for one
// library thread count).
struct AdaptiveThresholdBuffers {
    cv::Mat rowBlurred;              // CV_32FC1, the horizontal pass, rows computed to whole strips
    cv::Mat padded;                  // CV_32FC1, per stripe of rows: one source row as float,
                                     // its edge pixels repeated beyond both ends
    std::vector<const float*> rows;  // rowBlurred row of every row the vertical pass reaches,
                                     // the edge rows repeated beyond both ends
    cv::Mat kernel;                  // CV_32FC1, getGaussianKernel(kernelSize, 0, CV_32F)
    int kernelSize = 0;
};

// The code that gives the result of one call.
enum class ThresholdPath {
    Library,           // cv::adaptiveThreshold itself
    FusedMultiplyAdd,  // own AVX2 code, as the library's AVX2 filter kernels compute
    MultiplyThenAdd,   // own SSE2 code, as its SSE4.1 and baseline kernels compute
};

// The path adaptiveThresholdCompute takes for these arguments on this processor,
// following the filter code the library dispatches at run time
// (cv::checkHardwareSupport, which honours OPENCV_CPU_DISABLE).
ThresholdPath adaptiveThresholdPath(const cv::Mat& src, double maxValue, int blockSize,
                                    double delta);

// Same bytes as cv::adaptiveThreshold(src, dst, maxValue, ADAPTIVE_THRESH_GAUSSIAN_C,
// THRESH_BINARY, blockSize, delta), on the library's thread pool. dst may be src. Anything the own
// code does not cover (other types, block sizes outside 7 .. 65535, a negative maximum, a processor
// path it cannot replicate) is the library's call itself, errors included.
void adaptiveThresholdCompute(const cv::Mat& src, cv::Mat& dst, double maxValue, int blockSize,
                              double delta, AdaptiveThresholdBuffers& buffers);

// The float mean adaptiveThresholdCompute compares with, on the same path: the floats of
// GaussianBlur(src as CV_32F, mean, Size(blockSize, blockSize), 0, 0, BORDER_REPLICATE |
// BORDER_ISOLATED), into mean as CV_32FC1. The threshold's bytes hide most of them; tests check
// every one.
void adaptiveMeanCompute(const cv::Mat& src, cv::Mat& mean, int blockSize,
                         AdaptiveThresholdBuffers& buffers);
