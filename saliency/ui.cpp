#include "ui.hpp"

#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include <opencv2/highgui.hpp>

#include "screen.hpp"
#include "windowlayout.hpp"

namespace {
ShowSink g_showSink;
KeySource g_keySource;
StatusSink g_statusSink;
thread_local ShowSink t_showSink;
thread_local StatusSink t_statusSink;

std::string g_layoutMethod;
std::string g_layoutSubmethod;
std::optional<std::vector<WindowPlace>> g_layout;  // worked out when the first window opens
std::set<std::string> g_windowsCreated;

// Moves a window just created to its place in the layout.
void windowPlace(const std::string& title) {
    if (!g_layout) {
        g_layout = windowLayout(screenAreaFind(), g_layoutMethod, g_layoutSubmethod);
    }
    for (const WindowPlace& place : *g_layout) {
        if (place.title == title) {
            cv::moveWindow(title, place.window.x, place.window.y);
            return;
        }
    }
}
}  // namespace

void showImage(const std::string& title, const cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    if (t_showSink) {
        t_showSink(title, image);
    } else if (g_showSink) {
        g_showSink(title, image);
    } else {
        const bool created = g_windowsCreated.insert(title).second;
        cv::imshow(title, image);
        if (created) {
            windowPlace(title);
        }
    }
}

void windowLayoutChoose(const std::string& method, const std::string& optflow_submethod) {
    g_layoutMethod = method;
    g_layoutSubmethod = optflow_submethod;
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
    if (t_statusSink) {
        t_statusSink(line);
    } else if (g_statusSink) {
        g_statusSink(line);
    } else {
        std::cout << line << std::endl;
    }
}

void statusSinkSet(StatusSink sink) {
    g_statusSink = std::move(sink);
}

void threadSinksSet(ShowSink show, StatusSink status) {
    t_showSink = std::move(show);
    t_statusSink = std::move(status);
}
