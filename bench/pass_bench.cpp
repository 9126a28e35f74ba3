// The pass alone, as objectsplit-batch calls it, on the frames of a clip
// decoded beforehand: the reference for the Python module's Pass.process.
//   pass_bench CLIP [THREADS [ROUNDS [SETTING]]]    SETTING: one label, as "optflow otsu"
// prints for each method setting (or the one named) "METHOD SUBMETHOD FRAMES_PER_SECOND", the
// best of ROUNDS runs over every frame (THREADS: the library's pool, default
// one per core).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <objectsplit/objectsplit.hpp>

#include "methodsettings.hpp"

namespace {

constexpr int kDefaultRounds = 3;

// Seconds of one run of the pass over frames, as a new run.
double runSeconds(const std::vector<cv::Mat>& frames, const std::string& method,
                  const std::string& submethod) {
    objectsplit::Pass pass(method, submethod);
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& frame : frames) {
        pass.processMask(frame);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pass_bench CLIP [THREADS [ROUNDS [SETTING]]]\n");
        return 2;
    }
    objectsplit::libraryMessagesQuiet();
    cv::setNumThreads(argc > 2 ? std::atoi(argv[2]) : cv::getNumberOfCPUs());
    const int rounds = argc > 3 ? std::atoi(argv[3]) : kDefaultRounds;
    cv::VideoCapture video(argv[1]);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (video.read(frame)) {
        frames.push_back(frame.clone());
    }
    if (frames.empty()) {
        std::fprintf(stderr, "pass_bench: cannot read a frame of %s\n", argv[1]);
        return 1;
    }
    for (const MethodSetting& setting : methodSettings()) {
        if (argc > 4 && setting.label != argv[4]) {
            continue;
        }
        double best = 1e300;
        for (int round = 0; round < rounds; ++round) {
            best = std::min(best, runSeconds(frames, setting.method, setting.submethod));
        }
        std::printf("%s %s %.1f\n", setting.method.c_str(), setting.submethod.c_str(),
                    frames.size() / best);
    }
    return 0;
}
