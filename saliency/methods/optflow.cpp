#include "saliency/methods/optflow.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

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
    state.otsuThresh = kMagnitudeTop * otsuThresh / max2;
    const auto status = [&state](const std::string& line) { stateStatus(state, line); };
    if (!state.sinks.show) {
        status(histogramThreshLine(state.otsuThresh));  // the plot would go nowhere
        return;
    }
    // An all-zero magnitude stays all zero; its threshold is then not finite.
    cv::Mat histSource = cv::Mat::zeros(state.flowMagnitude.size(), CV_8UC1);
    if (max2 != 0) {
        histSource = state.flowMagnitude * kMagnitudeTop / max2;
    }
    cv::Mat flowHist;
    histogramCompute(histSource, flowHist, state.otsuThresh, cv::Mat(), status);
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

namespace {

// The length of each vector of a row, and the pixels of the mask row it clears (mask may be null).
void lengthsRow(const cv::Point2f* vectors, int cols, double stillBelow, double* lengths,
                uchar* mask) {
    for (int x = 0; x < cols; ++x) {
        const double fx = vectors[x].x;
        const double fy = vectors[x].y;
        const double mag = std::sqrt(fx * fx + fy * fy);
        lengths[x] = mag;
        if (mask != nullptr && mag < stillBelow) {
            mask[x] = 0;
        }
    }
}

// The largest of lengths as cv::minMaxLoc finds it, while they are all numbers.
struct Largest {
    std::mutex lock;
    double value = -DBL_MAX;
    bool allNumbers = true;

    void add(const double* lengths, int n) {
        double largest = -DBL_MAX;
        bool numbers = true;
        for (int x = 0; x < n; ++x) {
            largest = lengths[x] > largest ? lengths[x] : largest;
            numbers = numbers && lengths[x] == lengths[x];
        }
        const std::lock_guard<std::mutex> hold(lock);
        value = std::max(value, largest);
        allNumbers = allNumbers && numbers;
    }
};

// Rescales magnitudes in place so that largest becomes 256 and converts them to 8 bits into out.
void lengthsScale(cv::Mat& magnitudes, double largest, cv::Mat out) {
    if (largest == 0) {
        magnitudes.setTo(0);
    } else {
        magnitudes = magnitudes * kMagnitudeTop / largest;
    }
    magnitudes.convertTo(out, CV_8U, 1, 0);
}

}  // namespace

double flowStillClear(const cv::Mat& flow, cv::Mat& flowTemp, cv::Mat& saliencyBinary,
                      double stillBelow) {
    CV_Assert(flow.type() == CV_32FC2 && saliencyBinary.type() == CV_8UC1 &&
              saliencyBinary.size() == flow.size());
    flowTemp.create(flow.rows, flow.cols, CV_64FC1);
    Largest largest;
    // Race-free: each task reads and writes only the pixels of its own rows,
    // and joins its largest length under the lock.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            lengthsRow(flow.ptr<cv::Point2f>(y), flow.cols, stillBelow, flowTemp.ptr<double>(y),
                       saliencyBinary.ptr<uchar>(y));
            largest.add(flowTemp.ptr<double>(y), flow.cols);
        }
    });
    if (!largest.allNumbers) {
        // Where lengths are not numbers, the library's search says which one is largest.
        double smallest = 0;
        cv::minMaxLoc(flowTemp, &smallest, &largest.value);
    }
    return largest.value;
}

void flowMagnitudeScale(cv::Mat& flowTemp, cv::Mat& flowMagnitude, double largest) {
    flowMagnitude.create(flowTemp.size(), CV_8UC1);
    // Race-free: each task rescales and converts only its own rows, with the
    // same whole-image expression on each.
    cv::parallel_for_(cv::Range(0, flowTemp.rows), [&](const cv::Range& rows) {
        cv::Mat magnitudes = flowTemp.rowRange(rows.start, rows.end);
        lengthsScale(magnitudes, largest, flowMagnitude.rowRange(rows.start, rows.end));
    });
}

void flowMagnitudeScale(cv::Mat& flowTemp, cv::Mat& flowMagnitude) {
    double smallest = 0;
    double largest = 0;
    cv::minMaxLoc(flowTemp, &smallest, &largest);
    flowMagnitudeScale(flowTemp, flowMagnitude, largest);
}

void flowMagnitudeMake(const cv::Mat& flow, cv::Mat& saliencyBinary, double stillBelow,
                       cv::Mat& flowTemp, cv::Mat& flowMagnitude) {
    CV_Assert(flow.type() == CV_32FC2 && saliencyBinary.type() == CV_8UC1 &&
              saliencyBinary.size() == flow.size());
    Largest largest;
    // Race-free: each task clears only the pixels of its own rows and measures
    // into its own row buffer; the largest length is joined under the lock.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        cv::AutoBuffer<double> lengths(flow.cols);
        for (int y = rows.start; y < rows.end; ++y) {
            lengthsRow(flow.ptr<cv::Point2f>(y), flow.cols, stillBelow, lengths.data(),
                       saliencyBinary.ptr<uchar>(y));
            largest.add(lengths.data(), flow.cols);
        }
    });
    if (!largest.allNumbers) {
        flowMagnitudeScale(flowTemp, flowMagnitude,
                           flowStillClear(flow, flowTemp, saliencyBinary, stillBelow));
        return;
    }
    flowMagnitude.create(flow.size(), CV_8UC1);
    // Race-free: each task measures its own rows again into its own buffer and
    // writes only their magnitudes; the mask is already cleared.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        cv::Mat lengths(1, flow.cols, CV_64FC1);
        for (int y = rows.start; y < rows.end; ++y) {
            lengthsRow(flow.ptr<cv::Point2f>(y), flow.cols, stillBelow, lengths.ptr<double>(),
                       nullptr);
            lengthsScale(lengths, largest.value, flowMagnitude.row(y));
        }
    });
}

void optflowProcess(LoopState& state, const std::string& optflow_submethod) {
    stateShow(state, "saliencyBinaryOrig", state.saliencyBinary);
    if (!state.prevgray.empty()) {
        flowCompute(state);

        flowMagnitudeMake(state.flow, state.saliencyBinary, state.settings.flow.stillBelow,
                          state.flowTemp, state.flowMagnitude);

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
