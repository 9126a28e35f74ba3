// One pass of the frame loop per method setting, without display: the plain
// pipeline (the library's saliency detector) against the tool's own map, side
// by side on the same clip.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/saliency.hpp>
#include <opencv2/videoio.hpp>

#include "headless.hpp"
#include "loopstate.hpp"
#include "objectsplit.hpp"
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

struct Setting {
    const char* label;
    const char* method;
    const char* submethod;
};

const Setting kSettings[] = {
    {"none", "none", ""},
    {"framecnt", "framecnt", ""},
    {"motionseg", "motionseg", ""},
    {"optflow otsu", "optflow", "otsu"},
    {"optflow adaptive", "optflow", "adaptive"},
};

// Milliseconds per pass over passes 2 .. passes + 1 of the clip; the first
// pass (first allocations, the first flow) is left out.
double msPerPass(const Setting& setting, bool library, int passes) {
    g_processMethod = setting.method;
    LoopState state;
    loopStart(state, 0);
    if (library) {
        state.saliencyAlgorithm = cv::saliency::StaticSaliencyFineGrained::create();
    }
    if (framePass(state, kNoHold, setting.submethod)) {
        std::fprintf(stderr, "the clip ended at once\n");
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) {
        if (framePass(state, kNoHold, setting.submethod)) {
            std::fprintf(stderr, "the clip has fewer than %d frames\n", passes + 1);
            std::exit(1);
        }
    }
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
    // pipeline_bench [VIDEO [PASSES [THREADS]]]; without a video it writes the sample clip.
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultPasses;
    if (argc > 3) {
        cv::setNumThreads(std::atoi(argv[3]));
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
    std::printf("frame loop pass without display, %s, %d passes, library threads %d\n",
                video.c_str(), passes, cv::getNumThreads());
    for (const Setting& setting : kSettings) {
        const double plainMs = msPerPass(setting, true, passes);
        const double ownMs = msPerPass(setting, false, passes);
        std::printf("%-17s plain %8.2f ms  own %8.2f ms  ratio %5.1fx\n", setting.label, plainMs,
                    ownMs, plainMs / ownMs);
    }
    headless.unmute();
    if (argc <= 1) {
        std::remove(video.c_str());
    }
    return 0;
}
