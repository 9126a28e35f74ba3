#pragma once

#include <optional>
#include <string>

#include "saliency/windowlayout.hpp"

// The work area of the current desktop on the X display named by DISPLAY
// (the whole screen where no window manager announces one); nothing when
// there is no display to ask.
std::optional<ScreenArea> screenAreaFind();

// Why the window toolkit could not open its first window: no DISPLAY, or an X
// display that refuses the connection; empty when it can (a platform other than
// X, such as Qt's offscreen one, needs no display).
std::string displayProblem();
