#include "saliency/methods/motionseg.hpp"

#include <vector>

#include <opencv2/imgproc.hpp>

namespace {
// Blue component 255 is what lands on the one-channel mask.
const cv::Scalar kBoxColour(255, 0, 255);
constexpr int kBoxThickness = 1;
}  // namespace

void motionsegProcess(LoopState& state) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // The search leaves its source untouched; the boxes are drawn only once every contour is known.
    cv::findContours(state.saliencyBinary, contours, hierarchy, cv::RETR_CCOMP,
                     cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    for (const std::vector<cv::Point>& contour : contours) {
        cv::rectangle(state.saliencyBinary, cv::boundingRect(contour), kBoxColour, kBoxThickness,
                      cv::LINE_8, 0);
    }
}
