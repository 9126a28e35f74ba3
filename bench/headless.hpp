#pragma once

// The frame loop's stages without a display: windows go nowhere and no key is
// ever pressed. With muteStatus, standard output is dropped until unmute() or
// the end of the object, so status lines are formatted but not printed.

#include <iostream>
#include <streambuf>
#include <string>

#include <opencv2/core.hpp>

#include "saliency/ui.hpp"

class Headless {
public:
    explicit Headless(bool muteStatus) {
        showSinkSet([](const std::string&, const cv::Mat&) {});
        keySourceSet([](int) { return -1; });
        if (muteStatus) {
            saved_ = std::cout.rdbuf(&null_);
        }
    }
    ~Headless() {
        unmute();
        showSinkSet(nullptr);
        keySourceSet(nullptr);
    }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    void unmute() {
        if (saved_ != nullptr) {
            std::cout.rdbuf(saved_);
            saved_ = nullptr;
        }
    }

private:
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return c; }
    } null_;
    std::streambuf* saved_ = nullptr;
};
