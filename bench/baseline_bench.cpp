// What reproducible baselines cost: milliseconds per frame of each baseline
// as the pass runs it (the working-size frame, the update of gsoc and lsbp on
// one thread, the generator set per run), beside the library's model fed the
// same frames directly on every core and on one thread.
//   baseline_bench [FRAMES]    default: 40 frames of the sample scene at 1280 x 720
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/bgsegm.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "core/loopstate.hpp"
#include "pass/pass.hpp"
#include "sampleclip.hpp"

namespace {

namespace bg = cv::bgsegm;
using Model = cv::Ptr<cv::BackgroundSubtractor>;

const cv::Size kInputSize(1280, 720);
constexpr int kDefaultFrames = 40;

const struct {
    const char* method;
    Model (*create)();
} kBaselines[] = {
    {"mog2", [] { return Model(cv::createBackgroundSubtractorMOG2()); }},
    {"knn", [] { return Model(cv::createBackgroundSubtractorKNN()); }},
    {"mog", [] { return Model(bg::createBackgroundSubtractorMOG()); }},
    {"gmg", [] { return Model(bg::createBackgroundSubtractorGMG()); }},
    {"cnt", [] { return Model(bg::createBackgroundSubtractorCNT()); }},
    {"gsoc", [] { return Model(bg::createBackgroundSubtractorGSOC()); }},
    {"lsbp", [] { return Model(bg::createBackgroundSubtractorLSBP()); }},
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The pass: decoded frames in, resized and fed as objectsplit-batch does.
double passMs(const char* method, const std::vector<cv::Mat>& input) {
    LoopState state;
    passStart(state, methodFind(method), objectsplit::kDefaultSubmethod, 1);
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& frame : input) {
        state.frameDecoded = frame.clone();
        frameStep(state);
    }
    return msSince(start) / input.size();
}

// The library's model on working-size frames, the resize included, with the pool as it is.
double libraryMs(Model (*create)(), const std::vector<cv::Mat>& input) {
    const Model model = create();
    cv::Mat frame;
    cv::Mat foreground;
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& decoded : input) {
        cv::resize(decoded, frame, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
        model->apply(frame, foreground);
    }
    return msSince(start) / input.size();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    std::vector<cv::Mat> input;
    for (int i = 0; i < frames; ++i) {
        input.push_back(sampleFrame(kInputSize, i));
    }
    const int cores = cv::getNumThreads();
    std::printf("ms per frame, %d frames of %d x %d at the working size %d x %d, %d threads\n",
                frames, kInputSize.width, kInputSize.height, kDisplayWidth, kDisplayHeight, cores);
    std::printf("%-6s %12s %14s %14s\n", "method", "pass", "library, all", "library, one");
    for (const auto& baseline : kBaselines) {
        const double pass = passMs(baseline.method, input);
        const double all = libraryMs(baseline.create, input);
        cv::setNumThreads(1);
        const double one = libraryMs(baseline.create, input);
        cv::setNumThreads(cores);
        std::printf("%-6s %12.1f %14.1f %14.1f\n", baseline.method, pass, all, one);
    }
    return 0;
}
