/*
 * Connects the tests to the tool's loop, its window and key hooks, and the OpenCV results they
 * compare with. The setup helpers route a LoopState's sinks to the tool's functions before
 * starting a loop or pass. ShownWindows and KeyScript install callbacks on construction and clear
 * them on destruction, so each must outlive the calls it intercepts. The remaining helpers prepare
 * frames, compute reference maps and search plots for colours.
 */
#include "testsupport.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include <objectsplit/objectsplit.hpp>

#include "pass/pass.hpp"
#include "saliency/runcontrol.hpp"
#include "saliency/ui.hpp"

namespace {
// The tests open bad files on purpose: the libraries' own warnings about them
// would bury the tests' output, as the programs keep them from theirs.
const bool kLibraryMessagesQuiet = (objectsplit::libraryMessagesQuiet(), true);
// The library's reference results are those of its CPU code, as the tool's are.
const bool kDevicesOff = (cv::ocl::setUseOpenCL(false), true);
}  // namespace

std::unique_ptr<LibraryReference> libraryReference() {
    auto reference = std::make_unique<LibraryReference>();
    reference->detector = cv::saliency::StaticSaliencyFineGrained::create();
    return reference;
}

void sinksToTool(LoopState& state) {
    state.sinks.show = showImage;
    state.sinks.status = statusPrint;
}

void loopStateSized(LoopState& state, cv::Size size, uint32_t frame_num) {
    state.settings.size.width = size.width;
    state.settings.size.height = size.height;
    sinksToTool(state);
    loopStateInit(state, frame_num);
}

void passReady(LoopState& state, const std::string& method, const std::string& submethod,
               uint32_t frame_num) {
    sinksToTool(state);
    passStart(state, methodFind(method), submethod, frame_num);
}

// The callback captures this object's address, so the object must not move while installed.
// Cloning keeps each record intact if the caller later reuses its image buffer.
ShownWindows::ShownWindows() {
    showSinkSet([this](const std::string& title, const cv::Mat& image) {
        shown.emplace_back(title, image.clone());
    });
}

ShownWindows::~ShownWindows() {
    showSinkSet(nullptr);
}

std::vector<std::string> ShownWindows::titles() const {
    std::vector<std::string> out;
    for (const auto& entry : shown) {
        out.push_back(entry.first);
    }
    return out;
}

// Searches from the newest record backwards. The returned Mat shares its pixels with that record,
// so writing to it changes the history.
cv::Mat ShownWindows::last(const std::string& title) const {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if (it->first == title) {
            return it->second;
        }
    }
    return cv::Mat();
}

// Logs the delay before checking for keys, so polls after the script's end are recorded too: one
// entry polled twice returns its key, then -1, and leaves two delays. The expected delay in each
// pair is not compared here; a test can check it against delays.
KeyScript::KeyScript(std::deque<std::pair<int, int>> script) : keys(std::move(script)) {
    keySourceSet([this](int delayMs) {
        delays.push_back(delayMs);
        if (keys.empty()) {
            return -1;
        }
        const int key = keys.front().second;
        keys.pop_front();
        return key;
    });
}

KeyScript::~KeyScript() {
    keySourceSet(nullptr);
}

cv::Mat displayFrame(const cv::Mat& decoded) {
    cv::Mat frame;
    cv::resize(decoded, frame, cv::Size(kDisplayWidth, kDisplayHeight), 0, 0, cv::INTER_LINEAR);
    return frame;
}

// On detector failure this records a non-fatal test failure and returns with both outputs
// untouched, so the calling test carries on.
void frontEndReference(const cv::Mat& frame, cv::Mat& saliencyMap, cv::Mat& saliencyBinary) {
    LoopState state;
    state.reference = libraryReference();
    state.frame = frame;
    if (!saliencyCompute(state)) {
        ADD_FAILURE() << "the library detector failed";
        return;
    }
    saliencyMap = state.saliencyMap;
    // The constant -10 is subtracted from the 31x31 Gaussian-weighted mean, raising the threshold:
    // with a mean of 100, a pixel of 110 becomes 0 and one of 111 becomes 255.
    cv::adaptiveThreshold(saliencyMap, saliencyBinary, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                          cv::THRESH_BINARY, 31, -10);
}

std::vector<int> columnsOf(const cv::Mat& image, const cv::Vec3b& colour) {
    std::vector<int> columns;
    for (int x = 0; x < image.cols; ++x) {
        // topRow returns image.rows for a column without the colour, so a smaller value means a
        // match.
        if (topRow(image, x, colour) < image.rows) {
            columns.push_back(x);
        }
    }
    return columns;
}

int topRow(const cv::Mat& image, int x, const cv::Vec3b& colour) {
    for (int y = 0; y < image.rows; ++y) {
        // Reads three 8-bit channels per pixel, so the image must be CV_8UC3; the match is exact,
        // with no tolerance for blended edges.
        if (image.at<cv::Vec3b>(y, x) == colour) {
            return y;
        }
    }
    return image.rows;
}
