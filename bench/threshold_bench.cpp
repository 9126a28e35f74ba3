// The Gaussian adaptive threshold alone at the working size, the library's
// call against the own one, side by side at 1 thread, 2 and all cores: block
// 501 on flow magnitudes, block 31 on saliency maps, both of a generated clip.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/loopstate.hpp"
#include "kernels/adaptivethreshold.hpp"
#include "kernels/farneback.hpp"
#include "kernels/finegrained.hpp"
#include "saliency/methods/optflow.hpp"
#include "sampleclip.hpp"

namespace {

const cv::Size kClipSize(1280, 720);  // resized to the working size, as the loop does
// Maps of consecutive frames; several so that neither side runs on one cached image.
constexpr int kSceneFrames = 7;
constexpr int kDefaultRounds = 5;
constexpr double kMaxValue = 255;
constexpr double kDelta = -10;

std::vector<cv::Mat> saliencyMaps(cv::Size display) {
    std::vector<cv::Mat> maps;
    FineGrainedBuffers buffers;
    for (int i = 0; i < kSceneFrames; ++i) {
        cv::Mat frame;
        cv::resize(sampleFrame(kClipSize, i), frame, display, 0, 0, cv::INTER_LINEAR);
        cv::Mat map;
        saliencyFineGrainedCompute(frame, map, buffers);
        maps.push_back(map);
    }
    return maps;
}

// The 8-bit flow magnitude between consecutive maps, as the optflow method makes it.
std::vector<cv::Mat> flowMagnitudes(const std::vector<cv::Mat>& maps) {
    std::vector<cv::Mat> magnitudes;
    FarnebackBuffers flowBuffers;
    cv::Mat flow, flowTemp;
    for (size_t i = 1; i < maps.size(); ++i) {
        farnebackFlowCompute(maps[i - 1], maps[i], flow, flowBuffers);
        cv::Mat mask(flow.size(), CV_8UC1, cv::Scalar(255));
        cv::Mat magnitude;
        flowStillClear(flow, flowTemp, mask, FlowSettings{}.stillBelow);
        flowMagnitudeScale(flowTemp, magnitude);
        magnitudes.push_back(magnitude);
    }
    return magnitudes;
}

double msPerImage(const std::vector<cv::Mat>& images, int rounds,
                  const std::function<void(const cv::Mat&)>& work) {
    work(images.front());  // warm-up: first allocations, thread start-up
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const cv::Mat& image : images) {
            work(image);
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / (rounds * static_cast<double>(images.size()));
}

const char* pathName(ThresholdPath path) {
    switch (path) {
        case ThresholdPath::FusedMultiplyAdd:
            return "own AVX2 + FMA";
        case ThresholdPath::MultiplyThenAdd:
            return "own SSE2";
        case ThresholdPath::Library:
            break;
    }
    return "library fallback";
}

}  // namespace

int main(int argc, char** argv) {
    // threshold_bench [ROUNDS]
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const cv::Size display(kDisplayWidth, kDisplayHeight);
    const std::vector<cv::Mat> maps = saliencyMaps(display);
    const std::vector<cv::Mat> magnitudes = flowMagnitudes(maps);
    struct Input {
        const char* label;
        const std::vector<cv::Mat>& images;
        int blockSize;
    };
    const Input inputs[] = {{"flow magnitude", magnitudes, 501}, {"saliency map", maps, 31}};

    cv::Mat libraryResult;
    cv::Mat ownResult;
    AdaptiveThresholdBuffers buffers;
    const int defaultThreads = cv::getNumThreads();
    std::printf("adaptive threshold at %dx%d, %d rounds, path: %s\n", display.width, display.height,
                rounds, pathName(adaptiveThresholdPath(maps.front(), kMaxValue, 501, kDelta)));
    for (const Input& input : inputs) {
        const auto library = [&](const cv::Mat& src) {
            cv::adaptiveThreshold(src, libraryResult, kMaxValue, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                  cv::THRESH_BINARY, input.blockSize, kDelta);
        };
        const auto own = [&](const cv::Mat& src) {
            adaptiveThresholdCompute(src, ownResult, kMaxValue, input.blockSize, kDelta, buffers);
        };
        for (const int threads : {1, 2, cv::getNumberOfCPUs()}) {
            cv::setNumThreads(threads);
            const double libraryMs = msPerImage(input.images, rounds, library);
            const double ownMs = msPerImage(input.images, rounds, own);
            // The last image of each side, compared: a benchmark of a wrong result means nothing.
            const bool same = cv::countNonZero(libraryResult != ownResult) == 0;
            std::printf(
                "block %-3d %-14s threads %-3d  library %8.2f ms  own %7.2f ms  ratio %5.1fx%s\n",
                input.blockSize, input.label, threads, libraryMs, ownMs, libraryMs / ownMs,
                same ? "" : "  RESULTS DIFFER");
        }
    }
    cv::setNumThreads(defaultThreads);
    return 0;
}
