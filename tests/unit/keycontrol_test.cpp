/*
 * Feeds scripted key answers to keyControl and checks what each pass returns and prints, how the
 * frame counter moves and which delay each poll asks for. A table covers running, pausing,
 * quitting and the counter's wrap, and expects an images directory that stays empty; a second test
 * stores while paused and looks for the file there. The key script is in place before the first
 * keyControl call, so every poll is answered from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "saliency/runcontrol.hpp"
#include "testsupport.hpp"

namespace {

constexpr int kNoKey = -1;

struct KeyCase {
    const char* name;
    int startFrame;
    int holdFrame;
    // May hold fewer entries than there are polls: the first case lists none and still expects
    // two, which then act as if no key was pressed.
    std::deque<std::pair<int, int>> keys;  // {delay, key} of each poll in order
    int passes;
    std::vector<bool> ends;            // keyControl's answer per pass
    std::vector<std::string> printed;  // whole standard output
    uint32_t frameNumAfter;
    // 1 is the poll of a running pass and 0 the one made while paused, so {1, 0} means a single
    // pass that ran into a pause.
    std::vector<int> delays;  // the delay of every poll
};

TEST(KeyControl, CounterPauseAndQuit) {
    const KeyCase cases[] = {
        {"default settings pause after the first frame",
         1,
         2,
         {},
         1,
         {false},
         {"Frame: 2"},
         2,
         {1, 0}},
        {"p in the first pass does not advance; the next pass does",
         5,
         2,
         {{1, 'p'}, {0, 'x'}, {1, kNoKey}},
         2,
         {false, false},
         {"Frame: 5"},
         6,
         {1, 0, 1}},
        {"s while running is a normal pass", 1, 100, {{1, 's'}}, 1, {false}, {}, 2, {1}},
        {"q while running ends before the counter moves",
         1,
         100,
         {{1, 'q'}},
         1,
         {true},
         {},
         1,
         {1}},
        {"q while paused ends", 1, 2, {{1, kNoKey}, {0, 'q'}}, 1, {true}, {"Frame: 2"}, 2, {1, 0}},
        {"capital letters mean nothing",
         1,
         100,
         {{1, 'Q'}, {1, 'P'}},
         2,
         {false, false},
         {},
         3,
         {1, 1}},
        {"only the low 8 bits of the code count",
         1,
         100,
         {{1, 0x100000 | 'q'}},
         1,
         {true},
         {},
         1,
         {1}},
        {"hold frame equal to start never pauses",
         5,
         5,
         {},
         3,
         {false, false, false},
         {},
         8,
         {1, 1, 1}},
        {"hold frame below start never pauses",
         5,
         3,
         {},
         3,
         {false, false, false},
         {},
         8,
         {1, 1, 1}},
        {"counter wraps at 2^32", -1, 0, {}, 1, {false}, {"Frame: 0"}, 0, {1, 0}},
        {"negative hold compares unsigned",
         -2,
         -1,
         {},
         1,
         {false},
         {"Frame: 4294967295"},
         4294967295u,
         {1, 0}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
        LoopState state;
        // The cast turns -1 into 4294967295, so one step brings the counter to 0, where a hold
        // frame of 0 pauses it.
        loopStateSized(state, cv::Size(8, 6), static_cast<uint32_t>(c.startFrame));
        state.frame = cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
        KeyScript script(c.keys);
        // Starts after the setup, so that only what keyControl prints is compared.
        testing::internal::CaptureStdout();
        std::vector<bool> ends;
        for (int pass = 0; pass < c.passes; ++pass) {
            ends.push_back(keyControl(state, c.holdFrame));
        }
        EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()), c.printed);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(state.frame_num, c.frameNumAfter);
        EXPECT_EQ(script.delays, c.delays);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "nothing may be stored";
    }
}

TEST(KeyControl, StoreWhilePausedThenRunOn) {
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
    LoopState state;
    loopStateSized(state, cv::Size(8, 6), 1);
    state.frame = cv::Mat(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    // Pass one moves the counter from 1 to 2, meets the hold frame and stores on 's' without
    // polling again; pass two takes the third answer and moves on to 3.
    KeyScript script({{1, kNoKey}, {0, 's'}, {1, kNoKey}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(keyControl(state, 2));
    EXPECT_FALSE(keyControl(state, 2));
    EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Frame: 2", "Storing images", "Images stored"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("raw.png")));
    EXPECT_EQ(script.delays, (std::vector<int>{1, 0, 1})) << "no second wait after storing";
    EXPECT_EQ(state.frame_num, 3u);
}

}  // namespace
