// Writes the project's sample clip: make-sample OUT.mkv [WIDTH HEIGHT FRAMES]
#include <cstdlib>
#include <iostream>

#include "sampleclip.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::cerr << "usage: make-sample OUT.mkv [WIDTH HEIGHT FRAMES]" << std::endl;
        return 2;
    }
    const int width = argc == 5 ? std::atoi(argv[2]) : 800;
    const int height = argc == 5 ? std::atoi(argv[3]) : 450;
    const int frames = argc == 5 ? std::atoi(argv[4]) : 60;
    if (width < 1 || height < 1 || frames < 1) {
        std::cerr << "make-sample: width, height and frames must be positive" << std::endl;
        return 2;
    }
    if (!sampleClipWrite(argv[1], cv::Size(width, height), frames)) {
        std::cerr << "make-sample: cannot write " << argv[1] << std::endl;
        return 1;
    }
    std::cout << argv[1] << std::endl;
    return 0;
}
