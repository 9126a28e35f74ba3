// A program that uses the library as a user would, without any set-up: every
// method setting on the frames of VIDEO. It prints nothing itself.
#include <cstdio>
#include <exception>

#include <objectsplit/objectsplit.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: api_probe VIDEO\n");
        return 2;
    }
    try {
        for (const objectsplit::Method& method : objectsplit::methods()) {
            const char* submethod = method.submethods.empty() ? "adaptive" : "otsu";
            objectsplit::Pass pass(method.keyword, submethod);
            objectsplit::Frames frames(argv[1]);
            for (cv::Mat frame; frames.read(frame);) {
                pass.process(frame);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "api_probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
