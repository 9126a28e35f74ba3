#include "saliency/methods/optflow.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "kernels/farneback.hpp"
#include "saliency/methods/histogram.hpp"

namespace {

// The largest magnitude maps to this before the 8-bit conversion (which clamps it to 255).
constexpr double kMagnitudeTop = 256;

constexpr double kMaskOn = 255;

const char* const kOtsuSubmethod = "otsu";

// Rows of lengths rescaled by one call: few calls, and the strip stays in cache.
constexpr int kLengthsStripRows = 16;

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
    if (state.reference) {
        cv::UMat& flow = state.reference->flow;
        cv::calcOpticalFlowFarneback(state.prevgray, state.saliencyMap, flow, f.pyrScale, f.levels,
                                     f.winSize, f.iterations, f.polyN, f.polySigma, flowFlags(f));
        flow.copyTo(state.flow);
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

#if CV_SIMD128_64F
// fx * fx + fy * fy in double of the four vectors at xy (x, y interleaved).
inline void squares4(const float* xy, cv::v_float64x2& lo, cv::v_float64x2& hi) {
    const cv::v_float32x4 v01 = cv::v_load(xy), v23 = cv::v_load(xy + 4);
    const cv::v_float64x2 s0 = cv::v_cvt_f64(v01), s1 = cv::v_cvt_f64_high(v01);
    const cv::v_float64x2 s2 = cv::v_cvt_f64(v23), s3 = cv::v_cvt_f64_high(v23);
    const cv::v_float64x2 q0 = s0 * s0, q1 = s1 * s1, q2 = s2 * s2, q3 = s3 * s3;
    lo = cv::v_combine_low(q0, q1) + cv::v_combine_high(q0, q1);
    hi = cv::v_combine_low(q2, q3) + cv::v_combine_high(q2, q3);
}

// Clears the four mask bytes at mask whose bits are set in still.
inline void maskClear4(uchar* mask, int still) {
    static constexpr uint32_t kKeep[16] = {0xFFFFFFFFu, 0xFFFFFF00u, 0xFFFF00FFu, 0xFFFF0000u,
                                           0xFF00FFFFu, 0xFF00FF00u, 0xFF0000FFu, 0xFF000000u,
                                           0x00FFFFFFu, 0x00FFFF00u, 0x00FF00FFu, 0x00FF0000u,
                                           0x0000FFFFu, 0x0000FF00u, 0x000000FFu, 0x00000000u};
    uint32_t bytes;
    std::memcpy(&bytes, mask, sizeof bytes);
    bytes &= kKeep[still];
    std::memcpy(mask, &bytes, sizeof bytes);
}
#endif

// The length of each vector of a row, and the pixels of the mask row it clears (mask may be null).
void lengthsRow(const cv::Point2f* vectors, int cols, double stillBelow, double* lengths,
                uchar* mask) {
    int x = 0;
#if CV_SIMD128_64F
    const cv::v_float64x2 below = cv::v_setall_f64(stillBelow);
    for (; x + 4 <= cols; x += 4) {
        cv::v_float64x2 lo, hi;
        squares4(&vectors[x].x, lo, hi);
        lo = cv::v_sqrt(lo);
        hi = cv::v_sqrt(hi);
        cv::v_store(lengths + x, lo);
        cv::v_store(lengths + x + 2, hi);
        if (mask != nullptr) {
            maskClear4(mask + x, cv::v_signmask(lo < below) | cv::v_signmask(hi < below) << 2);
        }
    }
    cv::vx_cleanup();
#endif
    for (; x < cols; ++x) {
        const double fx = vectors[x].x;
        const double fy = vectors[x].y;
        const double mag = std::sqrt(fx * fx + fy * fy);
        lengths[x] = mag;
        if (mask != nullptr && mag < stillBelow) {
            mask[x] = 0;
        }
    }
}

// The largest of numbers as cv::minMaxLoc finds it, while they are all numbers.
struct Largest {
    std::mutex lock;
    double value = -DBL_MAX;
    bool allNumbers = true;

    void join(double largest, bool numbers) {
        const std::lock_guard<std::mutex> hold(lock);
        value = std::max(value, largest);
        allNumbers = allNumbers && numbers;
    }
};

// For rows of flow: clears the mask pixels whose squared length is below
// below (see flowStillSquares), and joins their largest square, and whether all
// are numbers, into largest.
void squaresClear(const cv::Mat& flow, const cv::Range& rows, double below, cv::Mat& mask,
                  Largest& largest) {
    double top = -DBL_MAX;
    bool numbers = true;
    for (int y = rows.start; y < rows.end; ++y) {
        const cv::Point2f* vectors = flow.ptr<cv::Point2f>(y);
        uchar* maskRow = mask.ptr<uchar>(y);
        int x = 0;
#if CV_SIMD128_64F
        // While every square is a number, the lanes' maxima give the same largest.
        const cv::v_float64x2 belowLanes = cv::v_setall_f64(below);
        cv::v_float64x2 topLanes = cv::v_setall_f64(top);
        cv::v_float64x2 notNumber = cv::v_setzero_f64();
        for (; x + 4 <= flow.cols; x += 4) {
            cv::v_float64x2 lo, hi;
            squares4(&vectors[x].x, lo, hi);
            maskClear4(maskRow + x,
                       cv::v_signmask(lo < belowLanes) | cv::v_signmask(hi < belowLanes) << 2);
            topLanes = cv::v_max(topLanes, cv::v_max(lo, hi));
            notNumber = notNumber | (lo != lo) | (hi != hi);
        }
        double lanes[2];
        cv::v_store(lanes, topLanes);
        top = std::max(lanes[0], lanes[1]);
        numbers = numbers && cv::v_signmask(notNumber) == 0;
        cv::vx_cleanup();
#endif
        for (; x < flow.cols; ++x) {
            const double fx = vectors[x].x;
            const double fy = vectors[x].y;
            const double square = fx * fx + fy * fy;
            if (square < below) {
                maskRow[x] = 0;
            }
            top = square > top ? square : top;
            numbers = numbers && square == square;
        }
    }
    largest.join(top, numbers);
}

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

double flowStillSquares(double stillBelow) {
    if (std::isnan(stillBelow) || std::isinf(stillBelow)) {
        return stillBelow;  // no length is below NaN or -inf; every finite one below inf
    }
    if (stillBelow <= 0) {
        return 0;  // no length is below 0
    }
    double t = stillBelow * stillBelow;
    while (t > 0 && std::sqrt(std::nextafter(t, 0.0)) >= stillBelow) {
        t = std::nextafter(t, 0.0);
    }
    while (std::sqrt(t) < stillBelow) {
        t = std::nextafter(t, HUGE_VAL);
    }
    return t;
}

double flowStillClear(const cv::Mat& flow, cv::Mat& flowTemp, cv::Mat& saliencyBinary,
                      double stillBelow) {
    CV_Assert(flow.type() == CV_32FC2 && saliencyBinary.type() == CV_8UC1 &&
              saliencyBinary.size() == flow.size());
    flowTemp.create(flow.rows, flow.cols, CV_64FC1);
    // Race-free: each task reads and writes only the pixels of its own rows.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            lengthsRow(flow.ptr<cv::Point2f>(y), flow.cols, stillBelow, flowTemp.ptr<double>(y),
                       saliencyBinary.ptr<uchar>(y));
        }
    });
    double smallest = 0;
    double largest = 0;
    cv::minMaxLoc(flowTemp, &smallest, &largest);
    return largest;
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
    const double below = flowStillSquares(stillBelow);
    // Race-free: each task clears only the pixels of its own rows; the largest
    // square is joined under the lock.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        squaresClear(flow, rows, below, saliencyBinary, largest);
    });
    if (!largest.allNumbers) {
        flowMagnitudeScale(flowTemp, flowMagnitude,
                           flowStillClear(flow, flowTemp, saliencyBinary, stillBelow));
        return;
    }
    // The root rounds monotonically: the largest square's root is the longest length.
    const double longest = std::sqrt(largest.value);
    flowMagnitude.create(flow.size(), CV_8UC1);
    // Race-free: each task measures its own rows again into its own buffer and
    // writes only their magnitudes; the mask is already cleared.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        cv::Mat strip(std::min(kLengthsStripRows, rows.size()), flow.cols, CV_64FC1);
        for (int y = rows.start; y < rows.end; y += strip.rows) {
            cv::Mat lengths = strip.rowRange(0, std::min(strip.rows, rows.end - y));
            for (int i = 0; i < lengths.rows; ++i) {
                lengthsRow(flow.ptr<cv::Point2f>(y + i), flow.cols, stillBelow,
                           lengths.ptr<double>(i), nullptr);
            }
            lengthsScale(lengths, longest, flowMagnitude.rowRange(y, y + lengths.rows));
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
