// Writes the project's sample clip, or the same scene as a video folder of the
// change-detection benchmark:
//   make-sample OUT.mkv [WIDTH HEIGHT FRAMES]
//   make-sample --benchmark DIR [WIDTH HEIGHT FRAMES]
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "sampleclip.hpp"

int main(int argc, char** argv) {
    const bool benchmark = argc > 1 && std::strcmp(argv[1], "--benchmark") == 0;
    const int first = benchmark ? 2 : 1;
    const int rest = argc - first;
    if (rest != 1 && rest != 4) {
        std::cerr << "usage: make-sample OUT.mkv [WIDTH HEIGHT FRAMES]\n"
                     "       make-sample --benchmark DIR [WIDTH HEIGHT FRAMES]"
                  << std::endl;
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
