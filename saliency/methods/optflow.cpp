#include "optflow.hpp"

#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "../farneback.hpp"
#include "../ui.hpp"
#include "histogram.hpp"

namespace {

// A pixel that moved less than this is still.
constexpr double kStillLimit = 1.0;
// The largest magnitude maps to this before the 8-bit conversion (which clamps it to 255).
constexpr double kMagnitudeTop = 256;

const cv::Size kOtsuBlurSize(5, 5);
constexpr double kOtsuBlurSigma = 1.1;
constexpr double kMaskOn = 255;
constexpr int kAdaptiveBlockSize = 501;
constexpr double kAdaptiveConstant = -10;

const char* const kOtsuSubmethod = "otsu";

// Otsu's threshold on the blurred magnitude, with the histogram plot shown.
void magnitudeOtsu(LoopState& state) {
    cv::GaussianBlur(state.flowMagnitude, state.flowMagnitude, kOtsuBlurSize, kOtsuBlurSigma, 0,
                     cv::BORDER_DEFAULT);
    const double otsuThresh =
        cv::threshold(state.flowMagnitude, state.flowProcessResult, 0, kMaskOn, cv::THRESH_OTSU);
    double min2 = 0;
    double max2 = 0;
    cv::minMaxLoc(state.flowMagnitude, &min2, &max2);
    // An all-zero magnitude stays all zero; its threshold is then not finite.
    cv::Mat histSource = cv::Mat::zeros(state.flowMagnitude.size(), CV_8UC1);
    if (max2 != 0) {
        histSource = state.flowMagnitude * kMagnitudeTop / max2;
    }
    cv::Mat flowHist;
    histogramCompute(histSource, flowHist, kMagnitudeTop * otsuThresh / max2, cv::Mat());
    showImage("Flow histogram", flowHist);
}

// Dense flow from the previous map to the current one into state.flow.
void flowCompute(LoopState& state) {
    if (state.libraryReference) {
        cv::calcOpticalFlowFarneback(state.prevgray, state.saliencyMap, state.flowUMat,
                                     kFlowPyrScale, kFlowLevels, kFlowWinSize, kFlowIterations,
                                     kFlowPolyN, kFlowPolySigma, kFlowFlags);
        state.flowUMat.copyTo(state.flow);
        return;
    }
    const cv::Mat prev = state.prevgray.getMat(cv::ACCESS_READ);
    farnebackFlowCompute(prev, state.saliencyMap, state.flow, state.flowBuffers);
}

void magnitudeAdaptive(LoopState& state) {
    adaptiveThresholdApply(state, state.flowMagnitude, state.flowProcessResult, kAdaptiveBlockSize,
                           kAdaptiveConstant, state.flowThresholdBuffers);
}
}  // namespace

void flowStillClear(const cv::Mat& flow, cv::Mat& flowTemp, cv::Mat& saliencyBinary) {
    CV_Assert(flow.type() == CV_32FC2 && saliencyBinary.type() == CV_8UC1 &&
              saliencyBinary.size() == flow.size());
    flowTemp.create(flow.rows, flow.cols, CV_64FC1);
    // Race-free: each task reads and writes only the pixels of its own rows.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Point2f* vectors = flow.ptr<cv::Point2f>(y);
            double* magnitudes = flowTemp.ptr<double>(y);
            uchar* mask = saliencyBinary.ptr<uchar>(y);
            for (int x = 0; x < flow.cols; ++x) {
                const double fx = vectors[x].x;
                const double fy = vectors[x].y;
                const double mag = std::sqrt(fx * fx + fy * fy);
                magnitudes[x] = mag;
                if (mag < kStillLimit) {
                    mask[x] = 0;
                }
            }
        }
    });
}

void flowMagnitudeScale(cv::Mat& flowTemp, cv::Mat& flowMagnitude) {
    double min = 0;
    double max = 0;
    cv::minMaxLoc(flowTemp, &min, &max);
    flowMagnitude.create(flowTemp.size(), CV_8UC1);
    // Race-free: each task rescales and converts only its own rows, with the
    // same whole-image expression on each.
    cv::parallel_for_(cv::Range(0, flowTemp.rows), [&](const cv::Range& rows) {
        cv::Mat magnitudes = flowTemp.rowRange(rows.start, rows.end);
        if (max == 0) {
            magnitudes.setTo(0);
        } else {
            magnitudes = magnitudes * kMagnitudeTop / max;
        }
        cv::Mat out = flowMagnitude.rowRange(rows.start, rows.end);
        magnitudes.convertTo(out, CV_8U, 1, 0);
    });
}

void optflowProcess(LoopState& state, const std::string& optflow_submethod) {
    showImage("saliencyBinaryOrig", state.saliencyBinary);
    if (!state.prevgray.empty()) {
        flowCompute(state);

        flowStillClear(state.flow, state.flowTemp, state.saliencyBinary);
        flowMagnitudeScale(state.flowTemp, state.flowMagnitude);

        if (optflow_submethod == kOtsuSubmethod) {
            magnitudeOtsu(state);
        } else {
            magnitudeAdaptive(state);
        }
        showImage("Flow magnitude", state.flowMagnitude);
        showImage("Optflow processed result", state.flowProcessResult);
    }
    state.saliencyMap.copyTo(state.prevgray);
}
