// What moved, through the public API: regions of a mask, the watched
// fraction, and the events of a sequence of frames.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <objectsplit/objectsplit.hpp>

namespace {

objectsplit::Settings motionSettings(const std::vector<std::pair<std::string, std::string>>& sets) {
    objectsplit::Settings settings = objectsplit::defaultSettings();
    for (const auto& [key, value] : sets) {
        objectsplit::settingSet(settings, key, value);
    }
    return settings;
}

// A mask of the given size with a disc of radius 6 at x (none where x < 0).
cv::Mat discMask(int x) {
    cv::Mat mask = cv::Mat::zeros(60, 80, CV_8UC1);
    if (x >= 0) {
        cv::circle(mask, {x, 30}, 6, 255, cv::FILLED);
    }
    return mask;
}

// The masks of a disc that moves over frames [from, to] of each span, a
// frame's mask marking where it moved (as a motion mask marks it).
std::vector<cv::Mat> movingDisc(int frames, const std::vector<std::pair<int, int>>& spans) {
    std::vector<cv::Mat> masks;
    for (int n = 1; n <= frames; ++n) {
        int x = -1;
        for (const auto& [from, to] : spans) {
            x = n >= from && n <= to ? 10 + 3 * (n - from) : x;
        }
        masks.push_back(discMask(x));
    }
    return masks;
}

std::vector<std::pair<int, int>> eventsOf(const objectsplit::Settings& settings,
                                          const std::vector<cv::Mat>& masks,
                                          std::vector<objectsplit::Event>* all = nullptr) {
    objectsplit::EventDetector detector = objectsplit::eventDetector(settings);
    std::vector<objectsplit::Event> events;
    for (size_t i = 0; i < masks.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const objectsplit::FrameMotion frame{n, n * 40.0, "", objectsplit::markedFraction(masks[i]),
                                             objectsplit::regionsOf(masks[i])};
        if (std::optional<objectsplit::Event> ended = objectsplit::eventAdd(detector, frame)) {
            events.push_back(*ended);
        }
    }
    if (std::optional<objectsplit::Event> ended = objectsplit::eventFinish(detector)) {
        events.push_back(*ended);
    }
    std::vector<std::pair<int, int>> intervals;
    for (const objectsplit::Event& event : events) {
        intervals.emplace_back(event.first, event.last);
    }
    if (all != nullptr) {
        *all = events;
    }
    return intervals;
}

// A disc of radius 6 marks 113 of 4800 pixels (0.0235): above the start
// level of 0.01 set below, the stop level at 0.005.
TEST(Events, IntervalsOfAMovingDisc) {
    using Spans = std::vector<std::pair<int, int>>;
    struct Case {
        const char* what;
        int frames;
        Spans motion;
        std::vector<std::pair<std::string, std::string>> sets;
        Spans events;
    };
    const std::vector<std::pair<std::string, std::string>> base = {{"motion.startLevel", "0.01"},
                                                                   {"motion.stopLevel", "0.005"},
                                                                   {"motion.startFrames", "3"},
                                                                   {"motion.stopFrames", "4"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        std::vector<std::pair<std::string, std::string>> all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"still, motion, still, motion with a pause of 3 inside (merged)",
         60,
         {{11, 20}, {41, 44}, {48, 52}},
         base,
         {{11, 20}, {41, 52}}},
        {"the same pause as long as stopFrames splits it",
         60,
         {{11, 20}, {41, 44}, {48, 52}},
         with({{"motion.stopFrames", "3"}}),
         {{11, 20}, {41, 44}, {48, 52}}},
        {"motion shorter than startFrames is ignored", 40, {{11, 12}, {20, 25}}, base, {{20, 25}}},
        {"a single frame starts one with startFrames 1",
         20,
         {{5, 5}},
         with({{"motion.startFrames", "1"}}),
         {{5, 5}}},
        {"motion up to the end is closed at the last frame", 30, {{21, 30}}, base, {{21, 30}}},
        {"motion from the first frame", 30, {{1, 8}}, base, {{1, 8}}},
        {"below the start level nothing starts",
         30,
         {{5, 25}},
         with({{"motion.startLevel", "0.05"}}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eventsOf(motionSettings(c.sets), movingDisc(c.frames, c.motion)), c.events);
    }
}

// Between the levels an event goes on but none starts; the event's peak, its
// time and box come from its frames.
TEST(Events, HysteresisPeakAndBox) {
    const objectsplit::Settings settings = motionSettings({{"motion.startLevel", "0.5"},
                                                           {"motion.stopLevel", "0.2"},
                                                           {"motion.startFrames", "2"},
                                                           {"motion.stopFrames", "2"}});
    objectsplit::EventDetector detector = objectsplit::eventDetector(settings);
    const std::vector<double> fractions = {0.3, 0.3, 0.6, 0.7, 0.3, 0.9,
                                           0.3, 0.1, 0.3, 0.1, 0.1, 0.3};
    std::vector<objectsplit::Event> events;
    for (size_t i = 0; i < fractions.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        objectsplit::Region region{{n, 2 * n, 3, 4}, 12, {n + 1.0, 2.0 * n + 1.5}};
        const objectsplit::FrameMotion frame{n, 100.0 * n, "", fractions[i], {region}};
        if (auto ended = objectsplit::eventAdd(detector, frame)) {
            events.push_back(*ended);
        }
    }
    ASSERT_FALSE(objectsplit::eventFinish(detector));
    ASSERT_EQ(events.size(), 1u);
    const objectsplit::Event& event = events[0];
    // Frames 3 and 4 start it, 8 pauses it, 9 goes on, 10 and 11 end it at 9.
    EXPECT_EQ(event.first, 3);
    EXPECT_EQ(event.last, 9);
    EXPECT_EQ(event.startMs, 300);
    EXPECT_EQ(event.endMs, 900);
    EXPECT_EQ(event.peak, 0.9);
    EXPECT_EQ(event.peakFrame, 6);
    EXPECT_EQ(event.box, cv::Rect(3, 6, 9, 16));  // frames 3 to 9, the pause's frame 8 too
}

TEST(Events, RefusesFramesOutOfOrderAndBadSettings) {
    objectsplit::EventDetector detector = objectsplit::eventDetector();
    objectsplit::eventAdd(detector, {5, 0, "", 0, {}});
    EXPECT_THROW(objectsplit::eventAdd(detector, {5, 0, "", 0, {}}), std::invalid_argument);
    EXPECT_THROW(objectsplit::eventAdd(detector, {6, 0, "", 1.5, {}}), std::invalid_argument);
    EXPECT_THROW(
        objectsplit::settingsFromOptions({}, {"motion.startLevel=0.1", "motion.stopLevel=0.2"}),
        std::invalid_argument);
}

// Regions are the components of the mask, as the image library finds them,
// without those below the least area.
TEST(Regions, AreTheMasksComponents) {
    cv::Mat mask = cv::Mat::zeros(50, 70, CV_8UC1);
    mask(cv::Rect(2, 3, 10, 6)).setTo(255);
    cv::circle(mask, {40, 25}, 8, 255, cv::FILLED);
    mask.at<uchar>(45, 60) = 255;  // one pixel
    mask.at<uchar>(46, 61) = 200;  // its diagonal neighbour, not 255 but marked
    mask(cv::Rect(20, 40, 2, 2)).setTo(255);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    for (const int minArea : {1, 3, 5, 100}) {
        SCOPED_TRACE(minArea);
        std::vector<objectsplit::Region> expected;
        for (int label = 1; label < count; ++label) {
            if (stats.at<int>(label, cv::CC_STAT_AREA) >= minArea) {
                expected.push_back(
                    {{stats.at<int>(label, 0), stats.at<int>(label, 1), stats.at<int>(label, 2),
                      stats.at<int>(label, 3)},
                     stats.at<int>(label, 4),
                     {centroids.at<double>(label, 0), centroids.at<double>(label, 1)}});
            }
        }
        const std::vector<objectsplit::Region> regions = objectsplit::regionsOf(mask, minArea);
        ASSERT_EQ(regions.size(), expected.size());
        for (size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(regions[i].box, expected[i].box);
            EXPECT_EQ(regions[i].area, expected[i].area);
            EXPECT_DOUBLE_EQ(regions[i].centre.x, expected[i].centre.x);
            EXPECT_DOUBLE_EQ(regions[i].centre.y, expected[i].centre.y);
        }
    }
    EXPECT_EQ(objectsplit::regionsOf(mask, 5).size(), 2u);
    EXPECT_THROW(objectsplit::regionsOf(mask, 0), std::invalid_argument);
    EXPECT_THROW(objectsplit::regionsOf(cv::Mat(4, 4, CV_8UC3), 1), std::invalid_argument);
}

// The least area is given at the working size: a mask four times its area
// takes four times the pixels.
TEST(Regions, LeastAreaScalesWithTheMask) {
    const objectsplit::MotionRules rules = objectsplit::motionRules(motionSettings(
        {{"size.width", "100"}, {"size.height", "50"}, {"motion.regionMinArea", "7"}}));
    EXPECT_EQ(objectsplit::regionMinArea(rules, {100, 50}), 7);
    EXPECT_EQ(objectsplit::regionMinArea(rules, {200, 100}), 28);
    EXPECT_EQ(objectsplit::regionMinArea(rules, {50, 25}), 2);  // 1.75 rounded up
    EXPECT_EQ(objectsplit::regionMinArea(rules, {10, 5}), 1);
    const objectsplit::MotionRules most = objectsplit::motionRules(motionSettings(
        {{"size.width", "1"}, {"size.height", "1"}, {"motion.regionMinArea", "16777216"}}));
    EXPECT_EQ(objectsplit::regionMinArea(most, {4096, 4096}), std::numeric_limits<int>::max());
}

// The fraction counts the watched pixels alone.
TEST(Watched, FractionOfTheWatchedArea) {
    cv::Mat mask = cv::Mat::zeros(10, 20, CV_8UC1);
    mask(cv::Rect(0, 0, 10, 10)).setTo(255);  // the left half
    cv::Mat watched = cv::Mat::zeros(5, 10, CV_8UC1);
    watched(cv::Rect(5, 0, 5, 5)).setTo(255);  // the right half, at half the size
    const cv::Mat at = objectsplit::watchedAt(watched, mask.size());
    EXPECT_EQ(cv::countNonZero(at), 100);
    EXPECT_EQ(objectsplit::markedFraction(mask), 0.5);
    EXPECT_EQ(objectsplit::markedFraction(mask, at), 0.0);
    mask(cv::Rect(15, 0, 5, 5)).setTo(255);
    EXPECT_EQ(objectsplit::markedFraction(mask, at), 0.25);
    EXPECT_THROW(objectsplit::markedFraction(mask, watched), std::invalid_argument);
}

}  // namespace
