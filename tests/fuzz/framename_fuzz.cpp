// A file name found in a video folder's input/: a frame's name is exactly the
// one inputFrameName gives its number and extension.
#include "dataset/frames.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    const std::string name = fuzzText(data, size);
    int number = -1;
    std::string extension;
    if (inputNameParse(name, number, extension)) {
        VideoInput input;
        input.extension = extension;
        fuzzCheck(number >= 0 && "/input/" + name == inputFrameName(input, number),
                  "the name is the frame's own");
    }
    return 0;
}
