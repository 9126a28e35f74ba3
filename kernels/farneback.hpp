#pragma once

#include <vector>

#include <opencv2/core.hpp>

// Dense Farneback flow between consecutive saliency maps, in the library's terms.
struct FlowSettings {
    double pyrScale = 0.4;
    int levels = 1;  // coarser levels beside the full size, where the map is large enough
    int winSize = 12;
    int iterations = 2;
    int polyN = 8;
    double polySigma = 1.2;
    bool gaussianWindow = false;  // a Gaussian window instead of the box
    double stillBelow = 1.0;      // pixels that moved less are removed from the mask
};

// The Farneback settings the own flow is written for: the method's defaults.
constexpr FlowSettings kFlowOwn{};
constexpr double kFlowPyrScale = kFlowOwn.pyrScale;
constexpr int kFlowLevels = kFlowOwn.levels;  // one coarser level beside the full-size maps
constexpr int kFlowWinSize = kFlowOwn.winSize;
constexpr int kFlowIterations = kFlowOwn.iterations;
constexpr int kFlowPolyN = kFlowOwn.polyN;
constexpr double kFlowPolySigma = kFlowOwn.polySigma;
constexpr int kFlowFlags = 0;  // the box window

// True when farnebackFlowCompute computes the flow of these settings (the
// neighbourhood polyN its kernels are built for, the box window); anything
// else is the library's call.
bool farnebackCovers(const FlowSettings& flow);

// Gaussian-weighted polynomial fit of a (2n + 1) x (2n + 1) neighbourhood.
struct PolyKernel {
    float g[2 * kFlowPolyN + 1];    // weights, indexed by offset + n
    float xg[2 * kFlowPolyN + 1];   // offset times weight
    float xxg[2 * kFlowPolyN + 1];  // offset squared times weight
    double ig11, ig03, ig33, ig55;
};

// One pyramid level of the flow; every image keeps its buffer between calls.
struct FarnebackLevel {
    cv::Mat image;         // CV_32FC1, the blurred map scaled to this level
    cv::Mat expansion[2];  // CV_32FC5 polynomial coefficients: [0] previous map, [1] next map
    cv::Mat matrices;      // CV_32FC5, the per-pixel equations of the flow
    cv::Mat matricesNext;  // CV_32FC5, the equations of the next iteration
    cv::Mat flow;          // CV_32FC2, this level's flow (coarse levels only)
    cv::Mat vsumBands;     // CV_64FC1, the vertical running sums at the start of each row band
};

// Working images of the dense flow, kept by the caller between calls. The
// expansions of the last next map are kept too, so a following call whose
// previous map has the same pixels expands only its next map.
struct FarnebackBuffers {
    cv::Mat mapBlurred;         // CV_32FC1, one map as float, blurred for the level
    cv::Mat expandedMap;        // CV_8UC1, the map whose expansions are in expansion[1]
    FlowSettings expandedWith;  // the settings those expansions were made with
    std::vector<FarnebackLevel> levels;
    PolyKernel kernel{};
    double kernelSigma = -1;  // the polySigma kernel was made for; none yet
};

// Dense Farneback flow from prev to next (CV_8UC1, equal sizes) with settings
// that farnebackCovers: every float equals the one cv::calcOpticalFlowFarneback
// computes on the CPU, whatever the thread count. Runs on the library's thread
// pool, with AVX2 code where cv::checkHardwareSupport reports it.
void farnebackFlowCompute(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow,
                          FarnebackBuffers& buffers, const FlowSettings& settings = kFlowOwn);

// The last row of the next map's expansion that the equations of flow row y
// sample: the row below the lowest displaced position (rows past the end, and
// positions that are not numbers, sample nothing), and at least row 1, which
// the vector code reads for pixels it discards, and the row below y: so the
// sweep on one thread makes every row, and the whole expansion is kept.
int sampledRowsEnd(const cv::Mat& flow, int y);
