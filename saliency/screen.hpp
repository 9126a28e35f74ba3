#pragma once

#include <optional>

#include "windowlayout.hpp"

// The work area of the current desktop on the X display named by DISPLAY
// (the whole screen where no window manager announces one); nothing when
// there is no display to ask.
std::optional<ScreenArea> screenAreaFind();
