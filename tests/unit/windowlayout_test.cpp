/*
 * Checks the geometry windowLayout and windowLayoutFitted return, without opening a window. The
 * tests cross the runs in kRuns with a table of screens and treat the returned places as a stack,
 * where a higher index lies above a lower one. The default layout may let windows overlap as long
 * as title bars and part of each image stay free. The fitted one must be a grid without overlaps,
 * and its image size is held against a bound that bestGridImageWidth works out separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "saliency/windowlayout.hpp"

namespace {

std::vector<std::string> titlesOf(const std::vector<WindowPlace>& places) {
    std::vector<std::string> titles;
    for (const WindowPlace& p : places) {
        titles.push_back(p.title);
    }
    return titles;
}

// Doubles as the expected list of the runs that add no window of their own, so its order is the
// order of creation.
const std::vector<std::string> kCommon{"Original", "saliencyMap", "saliencyBinary"};

bool isCommon(const std::string& title) {
    return title == "Original" || title == "saliencyMap" || title == "saliencyBinary";
}

// A run's windows in the order the program creates them.
struct MethodRun {
    const char* method;
    const char* submethod;
    std::vector<std::string> titles;
};

// Titles are compared as a sequence, so the order inside each list matters. For optflow, "otsu"
// has one window more than "4", the histogram.
const MethodRun kRuns[] = {
    {"optflow",
     "otsu",
     {"saliencyBinaryOrig", "Original", "saliencyMap", "saliencyBinary", "Flow histogram",
      "Flow magnitude", "Optflow processed result"}},
    {"optflow",
     "4",
     {"saliencyBinaryOrig", "Original", "saliencyMap", "saliencyBinary", "Flow magnitude",
      "Optflow processed result"}},
    {"framecnt", "otsu", {"framecnt", "Original", "saliencyMap", "saliencyBinary"}},
    {"motionseg", "4", kCommon},
    {"3", "4", kCommon},
};

// A false flag only drops the check; it does not demand that windows stick out or overlap.
struct ScreenCase {
    const char* name;
    std::optional<ScreenArea> screen;
    bool inside;       // every window lies whole on the screen
    bool commonWhole;  // no window overlaps a common one
};

const ScreenCase kScreens[] = {
    {"1920 x 1080", ScreenArea{{0, 0, 1920, 1080}, false}, true, false},
    {"3840 x 2160", ScreenArea{{0, 0, 3840, 2160}, false}, true, true},
    {"3840 x 2160 framed", ScreenArea{{0, 0, 3840, 2160}, true}, true, true},
    {"1920 x 1080 framed, below a panel", ScreenArea{{0, 27, 1920, 1053}, true}, false, false},
    {"1280 x 720", ScreenArea{{0, 0, 1280, 720}, false}, false, false},
    {"1280 x 720 framed, beside a panel", ScreenArea{{48, 0, 1232, 720}, true}, false, false},
    {"unknown", std::nullopt, false, false},
};

// A later window lies above every earlier one.
bool coveredByLater(const std::vector<WindowPlace>& places, size_t i, cv::Point p) {
    // Starts above i because earlier windows lie beneath. For the last window the loop does not
    // run and nothing covers the point.
    for (size_t j = i + 1; j < places.size(); ++j) {
        if (places[j].window.contains(p)) {
            return true;
        }
    }
    return false;
}

TEST(WindowLayout, EveryTitleBarAndAPartOfEveryImageStayInView) {
    for (const ScreenCase& s : kScreens) {
        // An unknown screen starts at the top-left corner and may reach any size.
        const cv::Rect area = s.screen ? s.screen->area : cv::Rect(0, 0, 1 << 20, 1 << 20);
        for (const MethodRun& run : kRuns) {
            SCOPED_TRACE(std::string(s.name) + ", " + run.method + " " + run.submethod);
            const std::vector<WindowPlace> places =
                windowLayout(s.screen, run.method, run.submethod);
            // Stops the test on a wrong list, since the checks below take the index as the
            // stacking order.
            ASSERT_EQ(titlesOf(places), run.titles);
            for (size_t i = 0; i < places.size(); ++i) {
                SCOPED_TRACE(places[i].title);
                const WindowPlace& p = places[i];
                for (size_t j = i + 1; j < places.size(); ++j) {
                    // Intersecting two rectangles that only share an edge gives an empty one, so
                    // windows may touch a title bar.
                    EXPECT_TRUE((places[j].window & p.titleBar).empty())
                        << places[j].title << " covers the title bar";
                }
                // Only the left end of the bar has to be on the screen; its right end may run past
                // the edge.
                EXPECT_TRUE(area.contains(p.titleBar.tl()));
                // br() is one past the last pixel: an image at (0, 0) of 10 x 10 has br() (10, 10)
                // and its last pixel at (9, 9).
                EXPECT_TRUE(p.window.contains(p.image.tl()) &&
                            p.window.contains(p.image.br() - cv::Point(1, 1)));
                // The middle of the image's top row is on the screen, under no other window.
                const cv::Point imageTop(p.image.x + p.image.width / 2, p.image.y);
                EXPECT_TRUE(area.contains(imageTop));
                EXPECT_FALSE(coveredByLater(places, i, imageTop));
                if (s.inside) {
                    // Cutting a window to the area leaves it unchanged only if it lies wholly
                    // inside.
                    EXPECT_EQ(p.window & area, p.window) << "not inside the screen";
                }
                if (s.commonWhole && isCommon(p.title)) {
                    // Runs over earlier windows too, unlike the title bar check, because a common
                    // window must neither be covered nor cover another.
                    for (size_t j = 0; j < places.size(); ++j) {
                        EXPECT_TRUE(j == i || (places[j].window & p.window).empty())
                            << places[j].title << " overlaps it";
                    }
                }
            }
        }
    }
}

// The run "3" "4" opens the common windows alone and serves as the baseline. Each other run must
// put its common windows in exactly the same places, whatever windows it opens before or after
// them.
TEST(WindowLayout, CommonWindowsKeepTheirPlacesAndTheMethodsStandBeside) {
    for (const ScreenCase& s : kScreens) {
        SCOPED_TRACE(s.name);
        const std::vector<WindowPlace> plain = windowLayout(s.screen, "3", "4");
        ASSERT_EQ(plain.size(), kCommon.size());
        for (const MethodRun& run : kRuns) {
            SCOPED_TRACE(std::string(run.method) + " " + run.submethod);
            // Counts the common windows met so far, so that the baseline is matched by order even
            // when other windows come first, as saliencyBinaryOrig does.
            size_t k = 0;
            for (const WindowPlace& p : windowLayout(s.screen, run.method, run.submethod)) {
                if (!isCommon(p.title)) {
                    if (s.commonWhole) {
                        // br().x is the first column right of the window, so a neighbour may start
                        // exactly there.
                        EXPECT_GE(p.window.x, plain[0].window.br().x) << p.title;
                    }
                    continue;
                }
                // Guards the plain[k] below against a layout that returns too many common windows.
                ASSERT_LT(k, plain.size());
                EXPECT_EQ(p.title, plain[k].title);
                EXPECT_EQ(p.window, plain[k].window);
                ++k;
            }
        }
    }
}

TEST(WindowLayout, UnknownScreenCascadesFromTheTopLeft) {
    const std::vector<WindowPlace> places = windowLayout(std::nullopt, "optflow", "otsu");
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places[0].window.tl(), cv::Point(0, 0));
    for (size_t i = 1; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].title);
        // Each window must overlap the one before it, which tells a cascade from a row of separate
        // windows.
        EXPECT_FALSE((places[i].window & places[i - 1].window).empty());
    }
}

}  // namespace

// The fitted grid on common desktops, bare (no window manager) and framed
// beside a panel of the desktop.
struct FittedScreen {
    std::string name;
    ScreenArea screen;
};

// Gives three areas for each of four sizes, twelve in all. A panel takes as much off the size as
// it moves the origin, so the area still ends at the screen's edge: 1080 rows below a panel of 32
// leave 1048.
std::vector<FittedScreen> fittedScreens() {
    std::vector<FittedScreen> screens;
    for (const cv::Size size :
         {cv::Size(1920, 1080), cv::Size(1366, 768), cv::Size(2560, 1440), cv::Size(3840, 2160)}) {
        const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height);
        screens.push_back({name, ScreenArea{cv::Rect(cv::Point(0, 0), size), false}});
        screens.push_back({name + " framed, below a panel",
                           ScreenArea{cv::Rect(0, 32, size.width, size.height - 32), true}});
        screens.push_back({name + " framed, beside a panel",
                           ScreenArea{cv::Rect(64, 0, size.width - 64, size.height), true}});
    }
    return screens;
}

cv::Size imageSize(const std::string& title) {
    return title == "Flow histogram" ? cv::Size(512, 400) : cv::Size(1066, 600);
}

// Width of the largest 1066 x 600 image a grid of equal tiles holds, whatever
// its column count, with this much of each tile taken by bars and frame.
int bestGridImageWidth(cv::Rect area, size_t count, cv::Size chrome) {
    // Starting from 0 drops tiles that the bars and frame use up entirely, whose width or height
    // comes out negative.
    int best = 0;
    for (size_t columns = 1; columns <= count; ++columns) {
        // Rounds up, so a part-filled last row counts: 7 windows in 3 columns need (7 + 3 - 1) / 3
        // = 3 rows.
        const size_t rows = (count + columns - 1) / columns;
        const int width = area.width / static_cast<int>(columns) - chrome.width;
        const int height = area.height / static_cast<int>(rows) - chrome.height;
        // The tile's height limits the width too. With 7 windows on 1920 x 1080 and no bars, 3
        // columns give tiles of 640 x 360, and 360 * 1066 / 600 = 639 is the smaller limit.
        best = std::max(best, std::min(width, height * 1066 / 600));
    }
    return best;
}

TEST(WindowLayoutFitted, OneGridInsideTheAreaWithLargestTilesAndKeptAspect) {
    for (const FittedScreen& s : fittedScreens()) {
        const cv::Rect area = s.screen.area;
        for (const MethodRun& run : kRuns) {
            SCOPED_TRACE(s.name + ", " + run.method + " " + run.submethod);
            const std::vector<WindowPlace> places =
                windowLayoutFitted(s.screen, run.method, run.submethod);
            ASSERT_EQ(titlesOf(places), run.titles);
            for (size_t i = 0; i < places.size(); ++i) {
                const WindowPlace& p = places[i];
                SCOPED_TRACE(p.title);
                EXPECT_EQ(p.window & area, p.window) << "not inside the area";
                EXPECT_EQ(p.image & p.window, p.image);
                // A fitted place carries a size to give the window; a default place leaves it
                // empty, as the last test checks.
                EXPECT_FALSE(p.resizeTo.empty());
                // Rounded down on one side only: less than one pixel off the image's aspect.
                const cv::Size image = imageSize(p.title);
                // Cross-multiplying compares the aspects in whole numbers. For 639 x 360 against
                // 1066 x 600 the products are 383400 and 383760, and their difference of 360 is
                // below 1066.
                EXPECT_LT(std::abs(int64_t{p.image.width} * image.height -
                                   int64_t{p.image.height} * image.width),
                          std::max(image.width, image.height))
                    << p.image;
                for (size_t j = i + 1; j < places.size(); ++j) {
                    EXPECT_TRUE((places[j].window & p.window).empty())
                        << places[j].title << " overlaps it";
                    // Row by row in the layout's order.
                    EXPECT_TRUE(
                        places[j].window.y > p.window.y ||
                        (places[j].window.y == p.window.y && places[j].window.x > p.window.x))
                        << places[j].title << " comes before it";
                }
            }
            const std::vector<std::string> titles = titlesOf(places);
            // The search cannot fail: the titles were matched above, and each list in kRuns holds
            // "Original".
            const WindowPlace& original =
                places[std::find(titles.begin(), titles.end(), "Original") - titles.begin()];
            // What bars and frame take is measured on the layout itself, then charged to each tile
            // of the bound. "Original" is used because it has the 1066 x 600 shape the bound
            // assumes.
            const cv::Size chrome = original.window.size() - original.image.size();
            // One pixel of slack allows for rounding.
            EXPECT_GE(original.image.width, bestGridImageWidth(area, places.size(), chrome) - 1)
                << "smaller than a grid of " << places.size() << " allows";
        }
    }
}

// Seven tiles in one row of this area would be 160 / 7 = 22 pixels wide and 40 high, bars
// included. The fitted layout must then return the default windows and leave resizeTo empty, so no
// window is resized.
TEST(WindowLayoutFitted, AScreenTooSmallForAnyImageGetsTheDefaultPlaces) {
    const ScreenArea tiny{cv::Rect(0, 0, 160, 40), false};
    const std::vector<WindowPlace> fitted = windowLayoutFitted(tiny, "optflow", "otsu");
    const std::vector<WindowPlace> plain = windowLayout(tiny, "optflow", "otsu");
    ASSERT_EQ(fitted.size(), plain.size());
    for (size_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(fitted[i].window, plain[i].window) << fitted[i].title;
        EXPECT_TRUE(fitted[i].resizeTo.empty()) << fitted[i].title;
    }
}
