// A result's stats.txt: the counts it holds survive confusionLine and back.
#include "dataset/cdnetscore.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    Confusion counts;
    std::string mask;
    if (statsParse(fuzzText(data, size), counts, mask)) {
        Confusion again;
        fuzzCheck(confusionLineParse(confusionLine(counts), again) && again == counts,
                  "confusionLine reads back to the counts");
    }
    return 0;
}
