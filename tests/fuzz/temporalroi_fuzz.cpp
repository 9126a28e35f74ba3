// A video folder's temporalROI.txt: a range of frame numbers from 1, or a reason.
#include "dataset/cdnetscore.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    TemporalRoi temporal;
    if (temporalRoiParse(fuzzText(data, size), temporal).empty()) {
        fuzzCheck(temporal.first >= 1 && temporal.first <= temporal.last,
                  "a range of frame numbers from 1");
    }
    return 0;
}
