#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "saliency/windowlayout.hpp"

// Every window, key poll and status line goes through these, so tests can
// run the program's stages without a display.

using ShowSink = std::function<void(const std::string& title, const cv::Mat& image)>;
using KeySource = std::function<int(int delayMs)>;
using StatusSink = std::function<void(const std::string& line)>;

// Shows image in the window named title; an empty image is not shown. A
// window is placed on the screen (and, fitted, sized) when it is created, as
// windowLayout or windowLayoutFitted lays out the run's windows; after that
// it stays wherever and however large the user makes it.
void showImage(const std::string& title, const cv::Mat& image);
// The method and submethod whose windows the run lays out, and whether they
// are fitted into one grid on the screen (where its size is known).
void windowLayoutChoose(const std::string& method, const std::string& optflow_submethod,
                        bool fitted, cv::Size working = kWorkingSize);
// Redirects showImage; an empty sink restores the real windows.
void showSinkSet(ShowSink sink);

// Waits for a key like cv::waitKey (0 waits without limit); -1 when none.
int keyWait(int delayMs);
// Redirects keyWait; an empty source restores cv::waitKey.
void keySourceSet(KeySource source);

// Prints one status line on standard output and flushes it.
void statusPrint(const std::string& line);
// Redirects statusPrint; an empty sink restores standard output.
void statusSinkSet(StatusSink sink);
