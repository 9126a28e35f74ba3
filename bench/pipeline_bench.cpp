// One pass of the frame loop per method setting, without display, side by side
// on the same clip: the plain pipeline (every stage through the library), the
// tool's own saliency map with the library's flow and adaptive thresholds, and
// the tool's own code throughout, one pass after the other and as the tool
// streams (reading and the next pass beside the current one); at one thread,
// two and every core.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/saliency.hpp>
#include <opencv2/videoio.hpp>

#include "core/loopstate.hpp"
#include "headless.hpp"
#include "methodsettings.hpp"
#include "saliency/overlap.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"

namespace {

// The generated clip: the sample scene larger than the working size, so every
// pass resizes, in Motion JPEG, a camera format that decodes quickly on one thread.
const cv::Size kClipSize(1280, 720);
const int kClipFourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
constexpr double kClipFps = 25;
constexpr int kDefaultPasses = 30;
// Never reached by the frame counter: no automatic pause.
constexpr int kNoHold = -1;

// Milliseconds per pass over passes 2 .. passes + 1 of the clip; the first
// pass (first allocations, the first flow) is left out.
// Which stages go through the library's calls (its saliency map only beside
// its flow and thresholds).
struct Path {
    bool librarySaliency;
    bool libraryFlowAndThreshold;
};

double msPerPass(const MethodSetting& setting, Path path, int passes) {
    g_processMethod = setting.method;
    ToolState tool;
    loopStart(tool, 0, setting.submethod);
    if (path.libraryFlowAndThreshold) {
        tool.state.reference = std::make_unique<LibraryReference>();
        if (path.librarySaliency) {
            tool.state.reference->detector = cv::saliency::StaticSaliencyFineGrained::create();
        }
    }
    if (loopPass(tool, kNoHold)) {
        std::fprintf(stderr, "the clip ended at once\n");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        if (loopPass(tool, kNoHold)) {
            std::fprintf(stderr, "the clip has fewer than %d frames\n", passes + 1);
            std::exit(1);
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / passes;
}

// Milliseconds per pass of the own path as the tool runs a stream: the first
// pass alone, then the rest of the clip through the tool's loop, which reads
// the next frames and computes the next pass beside the current one.
double msPerPassOverlapped(const MethodSetting& setting, int passes) {
    g_processMethod = setting.method;
    ToolState tool;
    loopStart(tool, 0, setting.submethod);
    if (loopPass(tool, kNoHold)) {
        std::fprintf(stderr, "the clip ended at once\n");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    frameLoopRun(tool, kNoHold, true);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / passes;
}

bool clipWrite(const std::string& path, int frames) {
    cv::VideoWriter writer(path, kClipFourcc, kClipFps, kClipSize, true);
    if (!writer.isOpened()) {
        return false;
    }
    for (int i = 0; i < frames; ++i) {
        writer.write(sampleFrame(kClipSize, i));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // pipeline_bench [VIDEO [PASSES [THREADS]]]; without a video it writes the sample clip,
    // without THREADS it runs at 1, 2 and every core.
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultPasses;
    std::vector<int> threadCounts = {1, 2, cv::getNumberOfCPUs()};
    if (argc > 3) {
        threadCounts = {std::atoi(argv[3])};
    }
    std::string video = argc > 1 ? argv[1] : "";
    if (video.empty()) {
        video = (std::filesystem::temp_directory_path() /
                 ("objectsplit-pipeline-bench-" + std::to_string(getpid()) + ".avi"))
                    .string();
        if (!clipWrite(video, passes + 1)) {
            std::fprintf(stderr, "cannot write %s\n", video.c_str());
            return 1;
        }
    }
    g_videoName = video;
    // Status lines of the passes (the otsu threshold) are formatted but not shown.
    Headless headless(true);
    std::printf("frame loop pass without display, %s, %d passes\n", video.c_str(), passes);
    std::printf(
        "plain: library throughout; map only: own saliency map, library flow and "
        "thresholds; own: own throughout\n");
    for (const int threads : threadCounts) {
        cv::setNumThreads(threads);
        std::printf("library threads %d\n", cv::getNumThreads());
        for (const MethodSetting& setting : methodSettings()) {
            const double plainMs = msPerPass(setting, {true, true}, passes);
            const double mapOnlyMs = msPerPass(setting, {false, true}, passes);
            const double ownMs = msPerPass(setting, {false, false}, passes);
            const double streamMs = msPerPassOverlapped(setting, passes);
            std::printf(
                "  %-17s plain %8.2f ms  map only %8.2f ms  own %7.2f ms  own vs plain "
                "%5.1fx  own vs map only %5.1fx  own as the tool streams %7.2f ms\n",
                setting.label.c_str(), plainMs, mapOnlyMs, ownMs, plainMs / ownMs,
                mapOnlyMs / ownMs, streamMs);
        }
    }
    headless.unmute();
    if (argc <= 1) {
        std::remove(video.c_str());
    }
    return 0;
}
