// One pass of the optical-flow method at the working size, on the saliency
// maps of a generated clip, split into its stages: the library's Farneback
// flow beside the tool's, the per-pixel loop and rescaling, and each threshold path.
// The whole pass is timed too, so the split can be checked against it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "core/loopstate.hpp"
#include "headless.hpp"
#include "kernels/farneback.hpp"
#include "saliency/methods/histogram.hpp"
#include "saliency/methods/optflow.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"

namespace {

const cv::Size kClipSize(1280, 720);  // resized to the working size by the loop
constexpr int kDefaultPasses = 20;
// Handed to loopPass as the hold frame; the frame counter does not reach it, so the loop does not
// pause by itself.
constexpr int kNoHold = -1;

// Index k is the same frame in both vectors. Their length may fall short of the number asked for
// when the clip ends early, so main checks it before measuring.
struct Maps {
    std::vector<cv::Mat> saliencyMap, saliencyBinary;
};

// The maps and masks of every frame, as the frame loop computes them.
Maps mapsRead(int frames) {
    g_processMethod = "none";
    ToolState tool;
    loopStart(tool, 0, "");
    Maps maps;
    for (int i = 0; i < frames && !loopPass(tool, kNoHold); ++i) {
        // Cloned because a plain Mat copy shares its pixels with the loop's state, which a later
        // pass may overwrite.
        maps.saliencyMap.push_back(tool.state.saliencyMap.clone());
        maps.saliencyBinary.push_back(tool.state.saliencyBinary.clone());
    }
    return maps;
}

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fields hold sums while splitMeasure loops and means once it returns. flow is the library's
// time, kept for comparison only; main leaves it out of the pass total.
struct Split {
    double flow = 0, ownFlow = 0, perPixel = 0, scale = 0, otsu = 0, adaptive = 0;
    double wholeOtsu = 0, wholeAdaptive = 0;
};

// Mean milliseconds of each stage over the pairs (k - 1, k), k = 1 .. passes.
Split splitMeasure(const Maps& maps, int passes) {
    // Needs passes + 1 maps, which is not checked here: 20 passes read indices 0 to 20.
    Split s;
    FarnebackBuffers flowBuffers;  // kept from pair to pair, as in the frame loop
    for (int k = 1; k <= passes; ++k) {
        for (const bool otsu : {true, false}) {
            LoopState state;
            state.frame = cv::Mat::zeros(maps.saliencyMap[k].size(), CV_8UC3);
            // Deep copies into a fresh state, so neither threshold variant sees what the other
            // wrote and the shared maps stay as they were read.
            maps.saliencyMap[k - 1].copyTo(state.prevgray);
            maps.saliencyMap[k].copyTo(state.saliencyMap);
            maps.saliencyBinary[k].copyTo(state.saliencyBinary);
            const auto t = Clock::now();
            optflowProcess(state, otsu ? "otsu" : "4");
            (otsu ? s.wholeOtsu : s.wholeAdaptive) += msSince(t);
        }
        cv::UMat prevgray;
        maps.saliencyMap[k - 1].copyTo(prevgray);
        cv::UMat flowUMat;
        cv::Mat flow;
        auto t = Clock::now();
        cv::calcOpticalFlowFarneback(prevgray, maps.saliencyMap[k], flowUMat, kFlowPyrScale,
                                     kFlowLevels, kFlowWinSize, kFlowIterations, kFlowPolyN,
                                     kFlowPolySigma, kFlowFlags);
        // Inside the timed span on purpose: with OpenCL the call may return before the flow is
        // finished, and copying to a Mat waits for it. The stages below work on this flow; ownFlow
        // is only timed.
        flowUMat.copyTo(flow);
        s.flow += msSince(t);
        cv::Mat ownFlow;
        t = Clock::now();
        farnebackFlowCompute(maps.saliencyMap[k - 1], maps.saliencyMap[k], ownFlow, flowBuffers);
        s.ownFlow += msSince(t);

        cv::Mat binary = maps.saliencyBinary[k].clone();
        cv::Mat flowTemp;
        t = Clock::now();
        flowStillClear(flow, flowTemp, binary, FlowSettings{}.stillBelow);
        s.perPixel += msSince(t);

        cv::Mat flowMagnitude;
        t = Clock::now();
        flowMagnitudeScale(flowTemp, flowMagnitude);
        s.scale += msSince(t);

        // Has to run before the otsu stage, which blurs flowMagnitude in place. With the constant
        // -10 a pixel turns white only when it exceeds its weighted neighbourhood mean by more
        // than 10: at mean 40, 51 gives 255 and 50 gives 0.
        cv::Mat adaptiveResult;
        t = Clock::now();
        cv::adaptiveThreshold(flowMagnitude, adaptiveResult, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                              cv::THRESH_BINARY, 501, -10);
        s.adaptive += msSince(t);

        cv::Mat otsuResult, flowHist;
        t = Clock::now();
        cv::GaussianBlur(flowMagnitude, flowMagnitude, cv::Size(5, 5), 1.1, 0);
        // The 0 is ignored with THRESH_OTSU; the threshold found from the image is returned.
        const double otsuThresh = cv::threshold(flowMagnitude, otsuResult, 0, 255, cv::THRESH_OTSU);
        double max2 = 0;
        cv::minMaxLoc(flowMagnitude, nullptr, &max2);
        // Stretches the brightest value to 256, saturated to 255, and the threshold by the same
        // factor to keep them aligned: with max2 128 and threshold 32, the threshold lands at 64.
        const cv::Mat histSource = flowMagnitude * 256 / max2;
        histogramCompute(histSource, flowHist, 256 * otsuThresh / max2, cv::Mat(),
                         [](const std::string&) {});
        s.otsu += msSince(t);
    }
    // A field added to Split must be listed here too, or it stays a sum.
    for (double* v : {&s.flow, &s.ownFlow, &s.perPixel, &s.scale, &s.otsu, &s.adaptive,
                      &s.wholeOtsu, &s.wholeAdaptive}) {
        *v /= passes;
    }
    return s;
}

void rowPrint(const char* label, double ms, double pass) {
    std::printf("  %-40s %8.3f ms  %5.1f %%\n", label, ms, 100 * ms / pass);
}

}  // namespace

// PASSES that is not a number reads as 0 and is raised to 1, so the means have a nonzero divisor.
int main(int argc, char** argv) {
    // optflow_bench [PASSES [THREADS]]
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPasses;
    if (argc > 2) {
        cv::setNumThreads(std::atoi(argv[2]));
    }
    const std::string video = (std::filesystem::temp_directory_path() /
                               ("objectsplit-optflow-bench-" + std::to_string(getpid()) + ".mkv"))
                                  .string();
    // One warm-up pair in front of the measured ones.
    if (!sampleClipWrite(video, kClipSize, passes + 2)) {
        std::fprintf(stderr, "cannot write %s\n", video.c_str());
        return 1;
    }
    g_videoName = video;
    // The "Thresh: " lines are formatted but not shown.
    Headless headless(true);

    const Maps maps = mapsRead(passes + 2);
    // Removed before the size check, so the early return leaves no clip behind either.
    std::remove(video.c_str());
    if (static_cast<int>(maps.saliencyMap.size()) < passes + 2) {
        headless.unmute();
        std::fprintf(stderr, "the clip gave only %zu maps\n", maps.saliencyMap.size());
        return 1;
    }
    splitMeasure(maps, 1);  // warm-up: first allocations
    Maps measured;
    // Dropping map 0 makes the first measured pair (1, 2), after the warm-up pair (0, 1). With 20
    // passes, 22 maps are read and 21 remain. Only Mat headers are copied; the pixels stay shared.
    measured.saliencyMap.assign(maps.saliencyMap.begin() + 1, maps.saliencyMap.end());
    measured.saliencyBinary.assign(maps.saliencyBinary.begin() + 1, maps.saliencyBinary.end());
    const Split s = splitMeasure(measured, passes);
    headless.unmute();

    const cv::Size size = maps.saliencyMap[0].size();
    std::printf("optflow pass at %dx%d, %d passes, library threads %d\n", size.width, size.height,
                passes, cv::getNumThreads());
    const double own = s.perPixel + s.scale;
    for (const bool otsu : {true, false}) {
        const double threshold = otsu ? s.otsu : s.adaptive;
        // Own flow, per-pixel, rescale and threshold rows add up to 100 %. The library row and the
        // closing subtotal come on top: times of 4, 0.5, 0.5 and 5 ms make a 10 ms pass with 10 %
        // own work.
        const double pass = s.ownFlow + own + threshold;
        std::printf("%s: split %.3f ms, whole pass timed %.3f ms\n",
                    otsu ? "otsu" : "adaptive (block 501)", pass,
                    otsu ? s.wholeOtsu : s.wholeAdaptive);
        rowPrint("Farneback flow (own)", s.ownFlow, pass);
        rowPrint("Farneback flow (library, not in the pass)", s.flow, pass);
        rowPrint("per-pixel magnitude and clear (own)", s.perPixel, pass);
        rowPrint("rescale to 8 bits", s.scale, pass);
        rowPrint(otsu ? "otsu: blur, threshold, histogram plot" : "adaptive threshold 501",
                 threshold, pass);
        rowPrint("own work (per-pixel + rescale)", own, pass);
    }
    return 0;
}
