// A settings file's text: one line or success, never a throw or a hang; what it
// reads, settingsText writes back to the same settings.
#include "core/settings.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    PassSettings settings;
    if (!settingsTextRead(settings, fuzzText(data, size), "fuzz.yml").empty()) {
        return 0;
    }
    PassSettings again;
    fuzzCheck(settingsTextRead(again, settingsText(settings), "written.yml").empty(),
              "settingsText's output reads back");
    fuzzCheck(again == settings, "settingsText's output reads back to the same settings");
    return 0;
}
