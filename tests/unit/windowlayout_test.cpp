#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "windowlayout.hpp"

namespace {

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
            std::vector<std::string> titles;
            for (const WindowPlace& p : places) {
                titles.push_back(p.title);
            }
            ASSERT_EQ(titles, run.titles);
            for (size_t i = 0; i < places.size(); ++i) {
                SCOPED_TRACE(places[i].title);
                const WindowPlace& p = places[i];
                for (size_t j = i + 1; j < places.size(); ++j) {
                    EXPECT_TRUE((places[j].window & p.titleBar).empty())
                        << places[j].title << " covers the title bar";
                }
                EXPECT_TRUE(area.contains(p.titleBar.tl()));
                EXPECT_TRUE(p.window.contains(p.image.tl()) &&
                            p.window.contains(p.image.br() - cv::Point(1, 1)));
                // The middle of the image's top row is on the screen, under no other window.
                const cv::Point imageTop(p.image.x + p.image.width / 2, p.image.y);
                EXPECT_TRUE(area.contains(imageTop));
                EXPECT_FALSE(coveredByLater(places, i, imageTop));
                if (s.inside) {
                    EXPECT_EQ(p.window & area, p.window) << "not inside the screen";
                }
                if (s.commonWhole && isCommon(p.title)) {
                    for (size_t j = 0; j < places.size(); ++j) {
                        EXPECT_TRUE(j == i || (places[j].window & p.window).empty())
                            << places[j].title << " overlaps it";
                    }
                }
            }
        }
    }
}

TEST(WindowLayout, CommonWindowsKeepTheirPlacesAndTheMethodsStandBeside) {
    for (const ScreenCase& s : kScreens) {
        SCOPED_TRACE(s.name);
        const std::vector<WindowPlace> plain = windowLayout(s.screen, "3", "4");
        ASSERT_EQ(plain.size(), kCommon.size());
        for (const MethodRun& run : kRuns) {
            SCOPED_TRACE(std::string(run.method) + " " + run.submethod);
            size_t k = 0;
            for (const WindowPlace& p : windowLayout(s.screen, run.method, run.submethod)) {
                if (!isCommon(p.title)) {
                    if (s.commonWhole) {
                        EXPECT_GE(p.window.x, plain[0].window.br().x) << p.title;
                    }
                    continue;
                }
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
        EXPECT_FALSE((places[i].window & places[i - 1].window).empty());
    }
}

}  // namespace
