// Long runs of the frame loop without display: resident memory of the process
// after an early and after the last pass, per method, on a clip that loops.
//   soak METHOD [PASSES]      (default 3000 passes; memory read after pass 300 and the last)
// Exit status 1 when the two readings differ by the limit or more.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <opencv2/videoio.hpp>

#include "core/loopstate.hpp"
#include "headless.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"

namespace {

const cv::Size kClipSize(640, 360);
constexpr int kClipFrames = 50;
constexpr int kDefaultPasses = 3000;
constexpr int kEarlyPass = 300;
constexpr double kGrowthLimitMb = 5;
// Never reached by the frame counter: no automatic pause.
constexpr int kNoHold = -1;

double residentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak METHOD [PASSES]\n");
        return 2;
    }
    const std::string method = argv[1];
    const int passes = argc > 2 ? std::atoi(argv[2]) : kDefaultPasses;
    if (passes <= kEarlyPass) {
        std::fprintf(stderr, "PASSES must be more than %d\n", kEarlyPass);
        return 2;
    }
    const std::string clip = (std::filesystem::temp_directory_path() /
                              ("objectsplit-soak-" + std::to_string(getpid()) + ".mkv"))
                                 .string();
    if (!sampleClipWrite(clip, kClipSize, kClipFrames)) {
        std::fprintf(stderr, "cannot write the clip %s\n", clip.c_str());
        return 2;
    }
    Headless headless(false);
    g_videoName = clip;
    g_processMethod = method;
    ToolState tool;
    loopStart(tool, 0, "");

    double early = 0;
    int framesRead = 0;
    for (int pass = 1; pass <= passes; ++pass) {
        if (framesRead == kClipFrames) {
            tool.cap.open(clip);  // the clip loops: start it again
            framesRead = 0;
        }
        if (loopPass(tool, kNoHold)) {
            std::fprintf(stderr, "pass %d: the clip ended early\n", pass);
            return 2;
        }
        ++framesRead;
        if (pass == kEarlyPass) {
            early = residentMb();
        }
    }
    const double last = residentMb();
    std::filesystem::remove(clip);
    const double growth = last - early;
    std::printf("%-10s resident after pass %d: %.1f MB, after pass %d: %.1f MB, growth %+.2f MB\n",
                method.c_str(), kEarlyPass, early, passes, last, growth);
    return growth < kGrowthLimitMb ? 0 : 1;
}
