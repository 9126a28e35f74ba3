#pragma once

#include "core/settings.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

// Settings that read: settingsText writes them so that they read back the same.
inline void settingsRoundTripCheck(const PassSettings& settings) {
    PassSettings again;
    fuzzCheck(settingsTextRead(again, settingsText(settings), "written.yml").empty(),
              "settingsText's output reads back");
    fuzzCheck(again == settings, "settingsText's output reads back to the same settings");
}
