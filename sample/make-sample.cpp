// Writes the project's sample clip, or the same scene as a video folder of the
// change-detection benchmark:
//   make-sample OUT.mkv [WIDTH HEIGHT FRAMES]
//   make-sample --benchmark DIR [WIDTH HEIGHT FRAMES]
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sampleclip.hpp"

namespace {

const char* const kUsage =
    "usage: make-sample OUT.mkv [WIDTH HEIGHT FRAMES]\n"
    "       make-sample --benchmark DIR [WIDTH HEIGHT FRAMES]\n"
    "\n"
    "Writes the sample scene (a textured background, a sliding disc, a drifting\n"
    "box and a still bar; 800 x 450, 60 frames by default) losslessly as FFV1 in\n"
    "Matroska, or as a video folder of the change-detection benchmark with its\n"
    "ground truth, and prints what it wrote.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    const bool benchmark = argc > 1 && std::strcmp(argv[1], "--benchmark") == 0;
    const int first = benchmark ? 2 : 1;
    const int rest = argc - first;
    // A name that starts with "-" is an option this program does not have.
    if ((rest != 1 && rest != 4) || argv[first][0] == '-') {
        std::cerr << kUsage;
        return 2;
    }
    const char* out = argv[first];
    const int width = rest == 4 ? std::atoi(argv[first + 1]) : 800;
    const int height = rest == 4 ? std::atoi(argv[first + 2]) : 450;
    const int frames = rest == 4 ? std::atoi(argv[first + 3]) : 60;
    if (width < 1 || height < 1 || frames < 1) {
        std::cerr << "make-sample: width, height and frames must be positive" << std::endl;
        return 2;
    }
    if (benchmark) {
        // The scored frames leave out the first tenth, as the benchmark's videos do.
        const std::string error = sampleBenchmarkWrite(out, cv::Size(width, height), frames,
                                                       std::max(1, frames / 10), frames);
        if (!error.empty()) {
            std::cerr << "make-sample: " << error << std::endl;
            return 1;
        }
    } else if (!sampleClipWrite(out, cv::Size(width, height), frames)) {
        std::cerr << "make-sample: cannot write " << out << std::endl;
        return 1;
    }
    std::cout << out << std::endl;
    return 0;
}
