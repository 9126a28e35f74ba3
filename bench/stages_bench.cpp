// Where the time of one pass goes, stage by stage, for every method setting:
// decoding the camera-size frame, the working frame, the saliency map, the
// mask, the method (and the flow inside it, measured again on its own from
// the same maps), at one library thread unless THREADS says otherwise.
//   stages_bench [PASSES [THREADS [SETTING]]]    SETTING: one label, as "optflow otsu"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "core/loopstate.hpp"
#include "kernels/farneback.hpp"
#include "methodsettings.hpp"
#include "pass/pass.hpp"
#include "sampleclip.hpp"

namespace {

const cv::Size kClipSize(1280, 720);
constexpr double kClipFps = 25;
constexpr int kDefaultPasses = 30;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds, first of one pass, then the mean over passes. A stage that does not run for a
// setting keeps its 0. flow repeats work already inside method, so the two must not be added up.
struct Stages {
    double decode = 0, working = 0, map = 0, mask = 0, method = 0, flow = 0;
};

// Mean milliseconds of each stage over passes 2 .. passes + 1 of the clip.
Stages stagesMeasure(const std::string& clip, const MethodSetting& setting, int passes) {
    LoopState state;
    // Must come before the loop, since it puts the method into state. state.method can still be
    // null afterwards, and then only the map and the mask are timed.
    passStart(state, methodFind(setting.method), setting.submethod, 0);
    cv::VideoCapture cap(clip);
    // Buffers of its own for the separate flow measurement, so that it leaves those of the method
    // inside state alone.
    FarnebackBuffers flowAlone;
    cv::Mat flow;
    cv::Mat previousMap;
    Stages sum;
    // Runs passes + 1 times. Pass 0 bears the first allocations and is left out of the sums below.
    for (int i = 0; i <= passes; ++i) {
        Stages s;
        auto t = Clock::now();
        if (!cap.read(state.frameDecoded)) {
            std::fprintf(stderr, "the clip has fewer than %d frames\n", passes + 1);
            std::exit(1);
        }
        s.decode = msSince(t);
        t = Clock::now();
        frameWorkingMake(state);
        s.working = msSince(t);
        if (state.method != nullptr && state.method->baseline != nullptr) {
            t = Clock::now();
            frameStep(state);
            // A baseline goes through frameStep as a whole instead of through map and mask. The
            // working time measured just before is taken off, so the column shows what remains: a
            // step of 9 ms after a working frame of 2 ms gives 7.
            s.method = msSince(t) - s.working;
        } else {
            t = Clock::now();
            saliencyCompute(state);
            s.map = msSince(t);
            t = Clock::now();
            adaptiveThresholdApply(state, state.saliencyMap, state.saliencyBinary,
                                   state.settings.mask.blockSize, state.settings.mask.delta,
                                   state.maskThresholdBuffers);
            s.mask = msSince(t);
            if (state.method != nullptr) {
                t = Clock::now();
                state.method->process(state, state.optflow_submethod);
                s.method = msSince(t);
            }
            // previousMap is empty on pass 0 only. As that pass is not summed, each summed pass of
            // optflow has a flow time and the division by passes is right for this column too.
            if (setting.method == "optflow" && !previousMap.empty()) {
                t = Clock::now();
                farnebackFlowCompute(previousMap, state.saliencyMap, flow, flowAlone);
                s.flow = msSince(t);
            }
            // A deep copy: a plain assignment would share the pixels with saliencyMap, and a later
            // write there would change the previous map as well.
            state.saliencyMap.copyTo(previousMap);
        }
        if (i > 0) {
            // Each term is divided before it is added, so sum is already the mean at the end. With
            // 30 passes, a decode of 6 ms adds 0.2.
            sum.decode += s.decode / passes;
            sum.working += s.working / passes;
            sum.map += s.map / passes;
            sum.mask += s.mask / passes;
            sum.method += s.method / passes;
            sum.flow += s.flow / passes;
        }
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is no number becomes 0 in atoi and is raised to 1, which keeps the divisions by
    // passes valid.
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPasses;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::string clip = (std::filesystem::temp_directory_path() /
                              ("objectsplit-stages-bench-" + std::to_string(getpid()) + ".avi"))
                                 .string();
    {
        // The writer lives in a block of its own, so its destructor finishes the file before
        // stagesMeasure opens it.
        cv::VideoWriter writer(clip, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kClipFps,
                               kClipSize, true);
        if (!writer.isOpened()) {
            std::fprintf(stderr, "cannot write %s\n", clip.c_str());
            return 1;
        }
        // One frame more than passes, to match the loop in stagesMeasure with its unsummed first
        // pass.
        for (int i = 0; i <= passes; ++i) {
            writer.write(sampleFrame(kClipSize, i));
        }
    }
    cv::setNumThreads(threads);
    std::printf("one pass stage by stage, ms, %d x %d Motion JPEG, %d passes, %d library threads\n",
                kClipSize.width, kClipSize.height, passes, cv::getNumThreads());
    std::printf("%-18s %7s %8s %7s %7s %8s %7s %8s\n", "setting", "decode", "working", "map",
                "mask", "method", "(flow)", "pass");
    std::vector<MethodSetting> settings = methodSettings();
    for (const char* baseline : {"mog2", "knn", "mog", "gmg", "cnt", "gsoc", "lsbp"}) {
        // The label equals the method name, so SETTING can pick a baseline by that name.
        settings.push_back({baseline, baseline, "adaptive"});
    }
    for (const MethodSetting& setting : settings) {
        if (argc > 3 && setting.label != argv[3]) {
            continue;
        }
        const Stages s = stagesMeasure(clip, setting, passes);
        // The last column adds working, map, mask and method. Decoding is left out, and so is
        // flow, which method already holds.
        std::printf("%-18s %7.2f %8.2f %7.2f %7.2f %8.2f %7.2f %8.2f\n", setting.label.c_str(),
                    s.decode, s.working, s.map, s.mask, s.method, s.flow,
                    s.working + s.map + s.mask + s.method);
    }
    std::remove(clip.c_str());
    return 0;
}
