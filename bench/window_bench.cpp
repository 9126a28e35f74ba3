// Whole windowed runs of the frame loop on the display named by DISPLAY (a
// virtual one: bench/window-bench), for each method setting, with the passes
// in turn and with overlap side by side; then where the time of a pass goes
// when the passes run in turn.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <objectsplit/objectsplit.hpp>

#include "methodsettings.hpp"
#include "saliency/overlap.hpp"
#include "saliency/runcontrol.hpp"
#include "saliency/ui.hpp"
#include "sampleclip.hpp"

namespace {

// The lossless clip the window tests use, at a camera size.
const cv::Size kClipSize(768, 576);
constexpr int kDefaultFrames = 120;
constexpr int kDefaultRounds = 2;
// Never reached by the frame counter: no automatic pause.
constexpr int kNoHold = -1;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds per frame of a whole run as main runs it (opening, the first
// pass with its new windows, the rest), without the windows' closing.
double runMs(const MethodSetting& setting, bool overlap, int frames) {
    windowLayoutChoose(setting.method, setting.submethod, false);
    g_processMethod = setting.method;
    const auto start = Clock::now();
    {
        ToolState tool;
        loopStart(tool, 0, setting.submethod);
        if (!loopPass(tool, kNoHold)) {
            frameLoopRun(tool, kNoHold, overlap);
        }
    }
    const double ms = msSince(start) / frames;
    cv::destroyAllWindows();
    cv::waitKey(1);
    return ms;
}

// Per pass, with the passes in turn: the whole pass, the part before the
// windows (reading included), drawing the windows, and the key poll.
struct Stages {
    double passMs = 0;
    double computeMs = 0;
    double drawMs = 0;
    double pollMs = 0;
};

Stages stagesMeasure(const MethodSetting& setting, int frames) {
    windowLayoutChoose(setting.method, setting.submethod, false);
    g_processMethod = setting.method;
    Stages stages;
    double drawMs = 0;
    double pollMs = 0;
    showSinkSet([&](const std::string& title, const cv::Mat& image) {
        const auto start = Clock::now();
        cv::imshow(title, image);
        drawMs += msSince(start);
    });
    keySourceSet([&](int delayMs) {
        const auto start = Clock::now();
        const int key = cv::waitKey(delayMs);
        pollMs += msSince(start);
        return key;
    });
    {
        ToolState tool;
        loopStart(tool, 0, setting.submethod);
        loopPass(tool, kNoHold);  // windows created
        drawMs = 0;
        pollMs = 0;
        int passes = 0;
        const auto start = Clock::now();
        for (; passes < frames - 1; ++passes) {
            const auto computeStart = Clock::now();
            const double drawBefore = drawMs;
            if (!frameNext(tool)) {
                break;
            }
            // The method's windows are drawn inside frameNext.
            stages.computeMs += msSince(computeStart) - (drawMs - drawBefore);
            commonWindowsShow(tool.state);
            keyControl(tool.state, kNoHold);
        }
        const double total = msSince(start);
        stages.passMs = total / passes;
        stages.computeMs /= passes;
        stages.drawMs = drawMs / passes;
        stages.pollMs = pollMs / passes;
    }
    showSinkSet(nullptr);
    keySourceSet(nullptr);
    cv::destroyAllWindows();
    cv::waitKey(1);
    return stages;
}

double decodeMs(const std::string& video, int frames) {
    cv::VideoCapture cap(video);
    cv::Mat frame;
    const auto start = Clock::now();
    int read = 0;
    while (read < frames && cap.read(frame)) {
        ++read;
    }
    return msSince(start) / std::max(1, read);
}

}  // namespace

int main(int argc, char** argv) {
    // window_bench [VIDEO [FRAMES [ROUNDS]]]; without a video it writes the clip.
    const int frames = argc > 2 ? std::max(2, std::atoi(argv[2])) : kDefaultFrames;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : kDefaultRounds;
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "window_bench needs a display (run bench/window-bench)\n");
        return 1;
    }
    std::string video = argc > 1 ? argv[1] : "";
    if (video.empty()) {
        video = (std::filesystem::temp_directory_path() /
                 ("objectsplit-window-bench-" + std::to_string(getpid()) + ".mkv"))
                    .string();
        if (!sampleClipWrite(video, kClipSize, frames)) {
            std::fprintf(stderr, "cannot write %s\n", video.c_str());
            return 1;
        }
    }
    g_videoName = video;
    objectsplit::threadsFromEnvironment();
    // The status lines ("Frame empty", the otsu threshold) are not printed.
    statusSinkSet([](const std::string&) {});
    std::printf("windowed runs, %s, %d frames, %d rounds, library threads %d\n", video.c_str(),
                frames, rounds, cv::getNumThreads());
    std::printf("decoding alone %.2f ms/frame\n", decodeMs(video, frames));
    std::printf("ms per frame of a whole run, best of the rounds:\n");
    for (const MethodSetting& setting : methodSettings()) {
        double inTurn = 1e9;
        double overlapped = 1e9;
        for (int round = 0; round < rounds; ++round) {
            inTurn = std::min(inTurn, runMs(setting, false, frames));
            overlapped = std::min(overlapped, runMs(setting, true, frames));
        }
        std::printf("  %-17s in turn %7.2f  overlap %7.2f  (%5.1f frames/s)  %4.2fx\n",
                    setting.label.c_str(), inTurn, overlapped, 1000 / overlapped,
                    inTurn / overlapped);
    }
    std::printf("where a pass in turn goes, ms:\n");
    for (const MethodSetting& setting : methodSettings()) {
        const Stages s = stagesMeasure(setting, frames);
        std::printf("  %-17s pass %7.2f  read and compute %7.2f  draw %6.2f  key poll %6.2f\n",
                    setting.label.c_str(), s.passMs, s.computeMs, s.drawMs, s.pollMs);
    }
    statusSinkSet(nullptr);
    if (argc <= 1) {
        std::remove(video.c_str());
    }
    return 0;
}
