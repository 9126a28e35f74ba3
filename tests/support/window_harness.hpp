#pragma once

// Drives the real objectsplit binary under the X display named by DISPLAY:
// start it, read its standard output line by line, send keys to its windows,
// take screenshots of them.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

// True when DISPLAY names a display that answers; window tests skip otherwise.
bool displayAvailable();

// Path of a lossless clip of the sample scene, written on first use into a
// directory that lives as long as the test program.
std::string sampleClipPath(cv::Size size, int frames);

// A private Xvfb screen of the given size, named by DISPLAY while the object
// lives; error() tells why it did not start.
class VirtualScreen {
public:
    explicit VirtualScreen(cv::Size size);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string error_;
    bool hadDisplay_ = false;
    std::string oldDisplay_;
};

// Fixture base of the window tests: skips a test when there is no display.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!displayAvailable()) {
            GTEST_SKIP() << "no X display in DISPLAY";
        }
    }
};

class ToolRun {
public:
    // Starts the binary with args (without the program name); env entries are
    // added to (or replace in) the inherited environment.
    explicit ToolRun(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {});
    ~ToolRun();  // kills the process if it still runs
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    // Waits until a line equal to text has been printed; false on timeout or exit.
    bool waitLine(const std::string& text, double timeoutSec = 60);
    // Every line printed so far.
    std::vector<std::string> lines();
    // Focuses the window with this title, waits briefly, then types key
    // (an xdotool key name such as "q", "p", "s").
    void key(const std::string& windowTitle, const std::string& key);
    // Waits for the process to end: its exit status, 128 + signal if killed
    // by one, -1 on timeout.
    int wait(double timeoutSec = 60);
    // What the process printed on standard error (complete after wait()).
    std::string errors();

private:
    void pump(double timeoutSec);
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string errPath_;
    std::string pending_;
    std::vector<std::string> lines_;
    int status_ = -1;
    bool exited_ = false;
};

// The X window with exactly this title; 0 if none appears within timeoutSec.
unsigned long windowFind(const std::string& title, double timeoutSec = 20);
// The titles of the visible top-level windows, sorted, without Qt's own helper windows.
std::vector<std::string> windowTitles();
// The visible top-level windows from the bottom of the stack to the top, as titles.
std::vector<std::string> windowsStacked();
// Position and size of the window with this title as the window system has
// them; empty if there is no such window.
cv::Rect windowGeometry(const std::string& title);
// Moves the window with this title as a user would.
void windowMove(const std::string& title, cv::Point origin);
// Resizes the window with this title as a user would.
void windowResize(const std::string& title, cv::Size size);
// A screenshot of the window with this title, raised first; BGR, empty on failure.
cv::Mat windowShot(const std::string& title);
// True when image (CV_8UC1 or CV_8UC3) appears pixel for pixel somewhere in shot.
bool shotContains(const cv::Mat& shot, const cv::Mat& image);
