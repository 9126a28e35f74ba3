// Fine-grained saliency alone at the working size: the library detector
// against the own map, side by side on the same frames.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include "core/loopstate.hpp"
#include "kernels/finegrained.hpp"
#include "sampleclip.hpp"

namespace {

// Frames of the sample scene, resized like the frame loop does; several so
// that neither side runs on one cached image.
constexpr int kSceneFrames = 8;
constexpr int kDefaultRounds = 5;

double msPerImage(const std::vector<cv::Mat>& frames, int rounds,
                  const std::function<void(const cv::Mat&)>& work) {
    work(frames.front());  // warm-up: first allocations, library start-up
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const cv::Mat& frame : frames) {
            work(frame);
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / (rounds * static_cast<double>(frames.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const cv::Size display(kDisplayWidth, kDisplayHeight);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < kSceneFrames; ++i) {
        cv::Mat frame;
        cv::resize(sampleFrame(cv::Size(1280, 720), i), frame, display, 0, 0, cv::INTER_LINEAR);
        frames.push_back(frame);
    }

    const cv::Ptr<cv::saliency::Saliency> detector =
        cv::saliency::StaticSaliencyFineGrained::create();
    cv::Mat map32;
    cv::Mat libraryMap;
    const auto library = [&](const cv::Mat& frame) {
        detector->computeSaliency(frame, map32);
        map32.convertTo(libraryMap, CV_8U, 255);
    };
    FineGrainedBuffers buffers;
    cv::Mat ownMap;
    const auto own = [&](const cv::Mat& frame) {
        saliencyFineGrainedCompute(frame, ownMap, buffers);
    };

    std::printf("fine-grained saliency, %dx%d, %d frames x %d rounds\n", display.width,
                display.height, kSceneFrames, rounds);
    for (const int threads : {1, cv::getNumberOfCPUs()}) {
        cv::setNumThreads(threads);
        const double libraryMs = msPerImage(frames, rounds, library);
        const double ownMs = msPerImage(frames, rounds, own);
        std::printf("library threads %-3d  library %8.2f ms  own %7.2f ms  ratio %6.1fx\n", threads,
                    libraryMs, ownMs, libraryMs / ownMs);
    }
    return 0;
}
