/*
 * Routes images, key polls and status lines either to a replaceable sink or source, or to the real
 * OpenCV windows, keyboard and standard output. With no image sink set, the first non-empty image
 * under a title creates its window at the place the layout gives, and later ones only replace the
 * picture. The layout is computed once on demand from the stored choices, so those must be set
 * before the first image is shown.
 */
#include "saliency/ui.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include <opencv2/highgui.hpp>

#include "saliency/screen.hpp"
#include "saliency/windowlayout.hpp"

namespace {
ShowSink g_showSink;
KeySource g_keySource;
StatusSink g_statusSink;

std::string g_layoutMethod;
std::string g_layoutSubmethod;
bool g_layoutFitted = false;
cv::Size g_layoutWorking = kWorkingSize;
std::optional<std::vector<WindowPlace>> g_layout;  // worked out when the first window opens
std::set<std::string> g_windowsCreated;

std::vector<WindowPlace> layoutFind() {
    const std::optional<ScreenArea> screen = screenAreaFind();
    // Fitting needs a known screen size; without one, even a fitted run takes the plain layout,
    // which accepts an absent screen.
    if (g_layoutFitted && screen) {
        return windowLayoutFitted(*screen, g_layoutMethod, g_layoutSubmethod, g_layoutWorking);
    }
    return windowLayout(screen, g_layoutMethod, g_layoutSubmethod, g_layoutWorking);
}

// The place of the window with this title in the run's layout; nullptr if it has none.
const WindowPlace* placeFind(const std::string& title) {
    if (!g_layout) {
        g_layout = layoutFind();
    }
    for (const WindowPlace& place : *g_layout) {
        if (place.title == title) {
            // Points into g_layout, so it is valid only until windowLayoutChoose resets the
            // layout.
            return &place;
        }
    }
    return nullptr;
}

// Opens the window with its first image, sized and placed as the layout says.
void windowCreate(const std::string& title, const cv::Mat& image) {
    const WindowPlace* place = placeFind(title);
    const bool resized = place != nullptr && !place->resizeTo.empty();
    if (resized) {
        // Must precede imshow, which would otherwise create an autosized window that resizeWindow
        // cannot change.
        cv::namedWindow(title, cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO);
    }
    cv::imshow(title, image);
    if (resized) {
        cv::resizeWindow(title, place->resizeTo);
    }
    if (place != nullptr) {
        cv::moveWindow(title, place->window.x, place->window.y);
    }
}
// The window toolkit aborts the process when it finds no display: end with
// one line that says why and what to do instead.
void windowSystemEnsure() {
    const std::string problem = displayProblem();
    if (!problem.empty()) {
        // _Exit runs no destructors or exit handlers and need not flush buffers, so pending output
        // is flushed by hand.
        std::cout.flush();
        std::fprintf(stderr,
                     "objectsplit: no display to open windows on (%s); run it under xvfb-run "
                     "to use it without one\n",
                     problem.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
}
}  // namespace

void showImage(const std::string& title, const cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    if (g_showSink) {
        g_showSink(title, image);
    } else {
        // Checked only until a title is recorded, sparing later frames a display connection.
        if (g_windowsCreated.empty()) {
            windowSystemEnsure();
        }
        // insert reports true only for a new title, so each title is placed once.
        if (g_windowsCreated.insert(title).second) {
            windowCreate(title, image);
        } else {
            cv::imshow(title, image);
        }
    }
}

void windowLayoutChoose(const std::string& method, const std::string& optflow_submethod,
                        bool fitted, cv::Size working) {
    g_layoutWorking = working;
    g_layoutMethod = method;
    g_layoutSubmethod = optflow_submethod;
    g_layoutFitted = fitted;
    // Drops the cached layout so the next new window uses these choices; windows already created
    // stay put.
    g_layout.reset();
}

void showSinkSet(ShowSink sink) {
    g_showSink = std::move(sink);
}

int keyWait(int delayMs) {
    return g_keySource ? g_keySource(delayMs) : cv::waitKey(delayMs);
}

void keySourceSet(KeySource source) {
    g_keySource = std::move(source);
}

void statusPrint(const std::string& line) {
    if (g_statusSink) {
        g_statusSink(line);
    } else {
        std::cout << line << std::endl;
    }
}

void statusSinkSet(StatusSink sink) {
    g_statusSink = std::move(sink);
}
