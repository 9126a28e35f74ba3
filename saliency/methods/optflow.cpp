#include "saliency/methods/optflow.hpp"

#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "kernels/farneback.hpp"
#include "saliency/methods/histogram.hpp"

namespace {

// The largest magnitude maps to this before the 8-bit conversion (which clamps it to 255).
constexpr double kMagnitudeTop = 256;

constexpr double kMaskOn = 255;

const char* const kOtsuSubmethod = "otsu";

// Otsu's threshold on the blurred magnitude, with the histogram plot shown.
void magnitudeOtsu(LoopState& state) {
    const OtsuSettings& otsu = state.settings.otsu;
    cv::GaussianBlur(state.flowMagnitude, state.flowMagnitude,
                     cv::Size(otsu.blurSize, otsu.blurSize), otsu.blurSigma, 0, cv::BORDER_DEFAULT);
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
    state.otsuThresh = kMagnitudeTop * otsuThresh / max2;
    histogramCompute(histSource, flowHist, state.otsuThresh, cv::Mat(),
                     [&state](const std::string& line) { stateStatus(state, line); });
    stateShow(state, "Flow histogram", flowHist);
}

// Dense flow from the previous map to the current one into state.flow.
void flowCompute(LoopState& state) {
    const FlowSettings& f = state.settings.flow;
    if (state.libraryReference) {
        cv::calcOpticalFlowFarneback(state.prevgray, state.saliencyMap, state.flowUMat, f.pyrScale,
                                     f.levels, f.winSize, f.iterations, f.polyN, f.polySigma,
                                     flowFlags(f));
        state.flowUMat.copyTo(state.flow);
        return;
    }
    const cv::Mat prev = state.prevgray.getMat(cv::ACCESS_READ);
    if (farnebackCovers(f)) {
        farnebackFlowCompute(prev, state.saliencyMap, state.flow, state.flowBuffers, f);
    } else {
        // Host images: the library's CPU code, never a device's.
        cv::calcOpticalFlowFarneback(prev, state.saliencyMap, state.flow, f.pyrScale, f.levels,
                                     f.winSize, f.iterations, f.polyN, f.polySigma, flowFlags(f));
    }
}

void magnitudeAdaptive(LoopState& state) {
    adaptiveThresholdApply(state, state.flowMagnitude, state.flowProcessResult,
                           state.settings.adaptive.blockSize, state.settings.adaptive.delta,
                           state.flowThresholdBuffers);
}
}  // namespace

void flowStillClear(const cv::Mat& flow, cv::Mat& flowTemp, cv::Mat& saliencyBinary,
                    double stillBelow) {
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
                if (mag < stillBelow) {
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
    stateShow(state, "saliencyBinaryOrig", state.saliencyBinary);
    if (!state.prevgray.empty()) {
        flowCompute(state);

        flowStillClear(state.flow, state.flowTemp, state.saliencyBinary,
                       state.settings.flow.stillBelow);
        flowMagnitudeScale(state.flowTemp, state.flowMagnitude);

        if (optflow_submethod == kOtsuSubmethod) {
            magnitudeOtsu(state);
        } else {
            magnitudeAdaptive(state);
        }
        stateShow(state, "Flow magnitude", state.flowMagnitude);
        stateShow(state, "Optflow processed result", state.flowProcessResult);
    }
    state.saliencyMap.copyTo(state.prevgray);
}
