#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "fixtures.hpp"

// Records what showImage would have put on screen, in order; restores the
// real windows when it goes out of scope.
struct ShownWindows {
    std::vector<std::pair<std::string, cv::Mat>> shown;  // title, deep copy
    ShownWindows();
    ~ShownWindows();
    std::vector<std::string> titles() const;
    // The latest image shown under title; empty if none.
    cv::Mat last(const std::string& title) const;
};

// Answers keyWait from a script; each entry is {delayMs expected, key}.
// Once the script runs out, every poll answers -1 (no key).
struct KeyScript {
    std::deque<std::pair<int, int>> keys;
    std::vector<int> delays;  // delays of every poll, in order
    explicit KeyScript(std::deque<std::pair<int, int>> script);
    ~KeyScript();
};

struct LoopState;
struct LibraryReference;
// The library's detector, flow and adaptive thresholds, as a pass's reference.
std::unique_ptr<LibraryReference> libraryReference();
// Sends the pass's windows and lines to showImage and statusPrint.
void sinksToTool(LoopState& state);
// loopStateInit at the working size size, the method's windows and lines to
// showImage and statusPrint (which ShownWindows records).
void loopStateSized(LoopState& state, cv::Size size, uint32_t frame_num);
// passStart for method (a keyword of the method table, or none) and
// submethod, the windows and lines as loopStateSized sends them.
void passReady(LoopState& state, const std::string& method, const std::string& submethod,
               uint32_t frame_num);

// A decoded frame as the loop shows it: resized to the working size, bilinear.
cv::Mat displayFrame(const cv::Mat& decoded);

// The loop's front end on a shown frame with the library's detector as the
// reference: the 8-bit saliency map and the plain salient mask.
void frontEndReference(const cv::Mat& frame, cv::Mat& saliencyMap, cv::Mat& saliencyBinary);

// Colours of the flow histogram plot.
const cv::Vec3b kPlotCurve(255, 0, 0);
const cv::Vec3b kPlotMarker(0, 0, 255);
// Columns of a CV_8UC3 image holding at least one pixel of colour, ascending.
std::vector<int> columnsOf(const cv::Mat& image, const cv::Vec3b& colour);
// Topmost row of colour in column x; image.rows when there is none.
int topRow(const cv::Mat& image, int x, const cv::Vec3b& colour);
