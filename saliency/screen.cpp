#include "saliency/screen.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Status, Bool) would clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The 32-bit values of a property of the root window; empty when it is not set.
std::vector<long> rootProperty(Display* display, const char* name, Atom type) {
    std::vector<long> values;
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) {
        return values;
    }
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False,
                                          type, &actualType, &format, &count, &remaining, &data);
    if (status == Success && data != nullptr) {
        if (actualType == type && format == 32) {
            // Xlib hands 32-bit items over as longs.
            const long* items = reinterpret_cast<const long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

}  // namespace

namespace {

// A display that is there may still refuse a connection for a moment when the
// machine is busy; a few tries tell that from one that is not there.
Display* displayOpen(const char* name) {
    constexpr int kTries = 10;
    constexpr auto kPause = std::chrono::milliseconds(50);
    Display* display = XOpenDisplay(name);
    for (int i = 1; display == nullptr && i < kTries; ++i) {
        std::this_thread::sleep_for(kPause);
        display = XOpenDisplay(name);
    }
    return display;
}

}  // namespace

std::optional<ScreenArea> screenAreaFind() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return std::nullopt;
    }
    Display* display = displayOpen(name);
    if (display == nullptr) {
        return std::nullopt;
    }
    const int screen = DefaultScreen(display);
    const cv::Rect whole(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    ScreenArea found{whole, false};
    // A window manager that frames windows also announces the area it
    // leaves free of panels, one rectangle per desktop.
    const std::vector<long> areas = rootProperty(display, "_NET_WORKAREA", XA_CARDINAL);
    if (areas.size() >= 4) {
        const std::vector<long> current =
            rootProperty(display, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
        size_t desktop = current.empty() ? 0 : static_cast<size_t>(current[0]);
        if (4 * desktop + 4 > areas.size()) {
            desktop = 0;
        }
        const long* a = &areas[4 * desktop];
        const cv::Rect work = cv::Rect(static_cast<int>(a[0]), static_cast<int>(a[1]),
                                       static_cast<int>(a[2]), static_cast<int>(a[3])) &
                              whole;
        found = ScreenArea{work.empty() ? whole : work, true};
    }
    XCloseDisplay(display);
    return found;
}

std::string displayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && platform[0] != '\0' && std::string(platform).rfind("xcb", 0) != 0) {
        return "";
    }
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return "DISPLAY is not set";
    }
    Display* display = displayOpen(name);
    if (display == nullptr) {
        return std::string("cannot connect to display ") + name;
    }
    XCloseDisplay(display);
    return "";
}
