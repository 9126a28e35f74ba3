// The dense flow of the optical-flow method alone at the working size: the
// library's call against the tool's, side by side on consecutive saliency maps
// of the sample scene, at one thread, two and every core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "core/loopstate.hpp"
#include "kernels/farneback.hpp"
#include "kernels/finegrained.hpp"
#include "sampleclip.hpp"

namespace {

constexpr int kDefaultPasses = 20;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void libraryFlow(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow) {
    cv::calcOpticalFlowFarneback(prev, next, flow, kFlowPyrScale, kFlowLevels, kFlowWinSize,
                                 kFlowIterations, kFlowPolyN, kFlowPolySigma, kFlowFlags);
}

struct Times {
    double library = 0, own = 0;
};

// Mean milliseconds per pair (k - 1, k): the library's, and the tool's with the
// expansion kept from the pair before, as in the frame loop.
Times pairsMeasure(const std::vector<cv::Mat>& maps) {
    Times t;
    FarnebackBuffers buffers;
    cv::Mat flow, reference;
    farnebackFlowCompute(maps[0], maps[1], flow, buffers);  // warm-up: first allocations
    libraryFlow(maps[0], maps[1], reference);
    const int pairs = static_cast<int>(maps.size()) - 2;
    for (int k = 2; k < static_cast<int>(maps.size()); k++) {
        auto start = Clock::now();
        libraryFlow(maps[k - 1], maps[k], reference);
        t.library += msSince(start);
        start = Clock::now();
        farnebackFlowCompute(maps[k - 1], maps[k], flow, buffers);
        t.own += msSince(start);
    }
    t.library /= pairs;
    t.own /= pairs;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // flow_bench [PASSES [THREADS]]: without THREADS at 1, 2 and every core.
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPasses;
    std::vector<int> threadCounts = {1, 2, cv::getNumberOfCPUs()};
    if (argc > 2) {
        threadCounts = {std::atoi(argv[2])};
    }
    const cv::Size size(kDisplayWidth, kDisplayHeight);
    std::vector<cv::Mat> maps(passes + 2);
    FineGrainedBuffers saliencyBuffers;
    for (int i = 0; i < passes + 2; i++) {
        saliencyFineGrainedCompute(sampleFrame(size, i), maps[i], saliencyBuffers);
    }
    std::printf("dense flow alone at %dx%d, %d pairs\n", size.width, size.height, passes);
    for (const int threads : threadCounts) {
        cv::setNumThreads(threads);
        const Times t = pairsMeasure(maps);
        std::printf("threads %2d  library %8.2f ms  own %7.2f ms  ratio %5.1fx\n",
                    cv::getNumThreads(), t.library, t.own, t.library / t.own);
    }
    return 0;
}
