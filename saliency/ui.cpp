#include "ui.hpp"

#include <iostream>

#include <opencv2/highgui.hpp>

namespace {
ShowSink g_showSink;
KeySource g_keySource;
}  // namespace

void showImage(const std::string& title, const cv::Mat& image) {
    if (image.empty()) {
        return;
    }
    if (g_showSink) {
        g_showSink(title, image);
    } else {
        cv::imshow(title, image);
    }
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
    std::cout << line << std::endl;
}
