// A settings file's text: one line or success, never a throw or a hang; what it
// reads, settingsFileText writes back to the same settings.
#include "tests/fuzz/settingscheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    PassSettings settings;
    if (!settingsTextRead(settings, fuzzText(data, size), "fuzz.yml").empty()) {
        return 0;
    }
    settingsRoundTripCheck(settings);
    return 0;
}
