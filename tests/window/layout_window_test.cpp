#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "window_harness.hpp"
#include "windowlayout.hpp"

namespace {

const cv::Size kScreenSize(1920, 1080);
const cv::Size kClipSize(320, 240);
// Long enough that the run still goes on while the test looks at the moved window.
constexpr int kClipFrames = 40;

using LayoutWindow = WindowTest;

int threshLines(ToolRun& run) {
    const std::vector<std::string> lines = run.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("Thresh: ", 0) == 0;
    }));
}

// Waits until the run has printed at least this many threshold lines.
bool threshLinesWait(ToolRun& run, int count, double timeoutSec = 60) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
    while (threshLines(run) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(LayoutWindow, WindowsOpenInTheLayoutAndStayWhereTheUserMovesThem) {
    VirtualScreen screen(kScreenSize);
    ASSERT_TRUE(screen.error().empty()) << screen.error();
    const std::vector<WindowPlace> places =
        windowLayout(ScreenArea{cv::Rect(cv::Point(0, 0), kScreenSize), false}, "optflow", "otsu");
    // Start 0, hold 3: frame indices 0 to 2, the last two with flow, so every window is open.
    ToolRun run({sampleClipPath(kClipSize, kClipFrames), "0", "3", "optflow", "otsu"});
    ASSERT_TRUE(run.waitLine("Frame: 3")) << run.errors();

    // The layout keeps title bars free only if the windows stack as it expects.
    std::vector<std::string> titles;
    for (const WindowPlace& p : places) {
        titles.push_back(p.title);
    }
    EXPECT_EQ(windowsStacked(), titles);
    for (const WindowPlace& p : places) {
        EXPECT_EQ(windowGeometry(p.title).tl(), p.window.tl()) << p.title;
    }

    const cv::Point moved(400, 300);
    const WindowPlace& map = places[2];
    ASSERT_EQ(map.title, "saliencyMap");
    ASSERT_NE(map.window.tl(), moved);
    windowMove(map.title, moved);
    const int before = threshLines(run);
    run.key("Original", "c");
    ASSERT_TRUE(threshLinesWait(run, before + 2)) << run.errors();
    for (const WindowPlace& p : places) {
        EXPECT_EQ(windowGeometry(p.title).tl(), p.title == map.title ? moved : p.window.tl())
            << p.title;
    }
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
