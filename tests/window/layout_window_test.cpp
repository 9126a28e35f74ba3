#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "saliency/methods/histogram.hpp"
#include "saliency/windowlayout.hpp"
#include "testsupport.hpp"
#include "window_harness.hpp"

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

// The images the windows of an "optflow otsu" run show at the pause, from
// what "s" stored then: the stored ones as they are, the mask before the
// method and the histogram plot worked out again.
std::map<std::string, cv::Mat> pausedImages(const TempDir& images) {
    const auto read = [&](const char* name) {
        return cv::imread(images.file(name), cv::IMREAD_UNCHANGED);
    };
    std::map<std::string, cv::Mat> shown{{"Original", read("raw.png")},
                                         {"saliencyMap", read("map.png")},
                                         {"saliencyBinary", read("binary.png")},
                                         {"Flow magnitude", read("flowMagnitude.png")},
                                         {"Optflow processed result", read("flowResult.png")}};
    cv::Mat map;
    frontEndReference(shown["Original"], map, shown["saliencyBinaryOrig"]);
    // The stored magnitude is the blurred one Otsu's method and the plot read.
    const cv::Mat& magnitude = shown["Flow magnitude"];
    cv::Mat result;
    const double thresh = cv::threshold(magnitude, result, 0, 255, cv::THRESH_OTSU);
    double max = 0;
    cv::minMaxLoc(magnitude, nullptr, &max);
    testing::internal::CaptureStdout();
    histogramCompute(magnitude * 256 / max, shown["Flow histogram"], 256 * thresh / max, cv::Mat(),
                     [](const std::string&) {});
    testing::internal::GetCapturedStdout();
    return shown;
}

double meanDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    return cv::mean(difference.reshape(1))[0];
}

// How far the part of shot at rect is from image scaled to its size as the
// window library scales it (bilinear), against how far it is from the same
// scaled image one pixel off: well below 1 where the window shows the whole
// image there, about 1 or more where it shows a part or shows it elsewhere.
double scaledMismatch(const cv::Mat& shot, cv::Rect rect, const cv::Mat& image) {
    constexpr double kNoMatch = 1e9;
    if (shot.empty() || image.empty() || (rect & cv::Rect(0, 0, shot.cols, shot.rows)) != rect) {
        return kNoMatch;
    }
    cv::Mat colour = image;
    if (image.channels() == 1) {
        cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    }
    cv::Mat scaled;
    cv::resize(colour, scaled, rect.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat offByOne = (cv::Mat_<double>(2, 3) << 1, 0, 1, 0, 1, 1);
    cv::Mat shifted;
    cv::warpAffine(scaled, shifted, offByOne, scaled.size(), cv::INTER_NEAREST,
                   cv::BORDER_REPLICATE);
    const double exact = meanDifference(shot(rect), scaled);
    const double shiftedBy = meanDifference(shot(rect), shifted);
    return shiftedBy > 0 ? exact / shiftedBy : (exact > 0 ? kNoMatch : 0);
}

TEST_F(LayoutWindow, FittedWindowsShowTheirWholeImagesInTheGridAndKeepAUsersSize) {
    VirtualScreen screen(kScreenSize);
    ASSERT_TRUE(screen.error().empty()) << screen.error();
    const std::vector<WindowPlace> places = windowLayoutFitted(
        ScreenArea{cv::Rect(cv::Point(0, 0), kScreenSize), false}, "optflow", "otsu");
    TempDir images;
    ToolRun run({sampleClipPath(kClipSize, kClipFrames), "0", "3", "optflow", "otsu"},
                {{"OBJECTSPLIT_WINDOWS", "fit"}, {"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 3")) << run.errors();

    std::map<std::string, cv::Mat> shots;
    for (const WindowPlace& p : places) {
        EXPECT_EQ(windowGeometry(p.title), p.window) << p.title;
        shots[p.title] = windowShot(p.title);
    }
    const WindowPlace& resized = places[5];
    ASSERT_EQ(resized.title, "Flow magnitude");
    const cv::Size userSize(900, 420);
    windowResize(resized.title, userSize);
    const int before = threshLines(run);
    run.key("Original", "s");
    ASSERT_TRUE(run.waitLine("Images stored")) << run.errors();
    ASSERT_TRUE(threshLinesWait(run, before + 2)) << run.errors();
    for (const WindowPlace& p : places) {
        const cv::Rect expected =
            p.title == resized.title ? cv::Rect(p.window.tl(), userSize) : p.window;
        EXPECT_EQ(windowGeometry(p.title), expected) << p.title;
    }
    EXPECT_EQ(run.wait(), 0);

    // The library's scaling and the test's differ in their filters, but far
    // less than a pixel's shift (measured: at most a quarter of it).
    constexpr double kScalingTolerance = 0.5;
    const std::map<std::string, cv::Mat> shown = pausedImages(images);
    for (const WindowPlace& p : places) {
        EXPECT_LT(scaledMismatch(shots[p.title], p.image - p.window.tl(), shown.at(p.title)),
                  kScalingTolerance)
            << p.title;
    }
}

}  // namespace
