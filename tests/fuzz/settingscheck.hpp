#pragma once

#include "core/settings.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

// Settings that read: settingsFileText writes them so that they read back the same.
inline void settingsRoundTripCheck(const PassSettings& settings) {
    PassSettings again;
    fuzzCheck(settingsTextRead(again, settingsFileText(settings), "written.yml").empty(),
              "settingsFileText's output reads back");
    fuzzCheck(again == settings, "settingsFileText's output reads back to the same settings");
}
