#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/settings.hpp"

// The working size of the interactive tool's defaults.
inline const cv::Size kWorkingSize(kDisplayWidth, kDisplayHeight);

// The part of the screen the windows may take, in screen coordinates, and
// whether a window manager puts a title bar and a border around each window.
struct ScreenArea {
    cv::Rect area;
    bool framed = false;
};

// Where one window goes and what of it has to stay in view.
struct WindowPlace {
    std::string title;
    cv::Rect window;  // the whole window, frame included; its origin is what it is moved to
    cv::Rect
        titleBar;    // the window manager's title bar, or the library's tool bar on a bare screen
    cv::Rect image;  // the shown image inside the window
    // The size the window is given, the library's bars included and the
    // window manager's frame not; empty: the size the library picks for it.
    cv::Size resizeTo;
};

// The windows a run of method (and submethod) opens, in the order the run
// creates them, which is also how they stack: a later one lies above an
// earlier one. Where the screen is wide enough they stand in columns,
// "Original", "saliencyMap" and "saliencyBinary" on the left and the method's
// own windows beside them; a column too short for its windows steps them down
// so that each keeps its title bar and the top of its image in view. On a
// screen narrower than two windows they form one such cascade, and without a
// screen (size unknown) the cascade starts at the top-left corner. The places
// of the three common windows depend on the screen alone.
// The images are working (the frames' working size) large, but for the plot.
std::vector<WindowPlace> windowLayout(const std::optional<ScreenArea>& screen,
                                      const std::string& method,
                                      const std::string& optflow_submethod,
                                      cv::Size working = kWorkingSize);

// The same windows as resizable ones that keep their images' aspect ratio, in
// one grid over the screen's area, filled row by row in the order above: the
// grid whose tiles show the images largest, every window inside the area and
// none over another. On a screen too small for any image to show, the places
// of windowLayout.
std::vector<WindowPlace> windowLayoutFitted(const ScreenArea& screen, const std::string& method,
                                            const std::string& optflow_submethod,
                                            cv::Size working = kWorkingSize);
