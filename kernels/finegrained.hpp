#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// Working images of the fine-grained saliency map, kept by the caller between
// calls so that frames of one size allocate nothing after the first.
struct FineGrainedBuffers {
    cv::Mat gray;                          // CV_8UC1, the twice blurred grey level
    cv::Mat integral;                      // CV_32FC1, the (rows + 1) x (cols + 1) box-sum table
                                           // with copies of its edge columns on both sides
    std::vector<int32_t> integralOffsets;  // the table's scratch
    cv::Mat sumOn;                         // CV_16UC1, on-centre responses summed over the scales
    cv::Mat sumOff;                        // CV_16UC1, off-centre responses likewise
    std::vector<int32_t> widths;           // box width of every column at every scale
    std::vector<uint8_t> levelOn;          // sumOn -> intensity, for the current image
    std::vector<uint8_t> levelOff;         // sumOff -> intensity, for the current image
    std::vector<uint8_t> levelMix;         // intensityOn + intensityOff -> map level
};

// Fine-grained static saliency of a non-empty 8-bit grey or blue-green-red image as a CV_8UC1 map
// of the same size. The pixels are exactly those of OpenCV's StaticSaliencyFineGrained map scaled
// by 255, wrap-around of levels above 255 included. Runs on the library's thread pool. Throws
// cv::Exception for any other image.
void saliencyFineGrainedCompute(const cv::Mat& image, cv::Mat& saliencyMap,
                                FineGrainedBuffers& buffers);
