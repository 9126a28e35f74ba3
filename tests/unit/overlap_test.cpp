/*
 * Checks that running the frame loop with overlapping passes cannot be told from running the
 * passes in turn. Each run plays a short clip through the loop with scripted key presses, while
 * hooks for windows, status lines and key polls append to one list of events in the order they
 * happen. Files stored during the run are read back afterwards. Both modes run for each method
 * setting and scenario, and the two traces must agree in order, text, pixels and file bytes. The
 * hooks and the video and method settings are global, so runs must follow one another, not run
 * side by side.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <objectsplit/objectsplit.hpp>

#include "methodsettings.hpp"
#include "saliency/overlap.hpp"
#include "saliency/runcontrol.hpp"
#include "saliency/ui.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

constexpr int kNoKey = -1;
constexpr int kClipFrames = 6;
// A small working size keeps the passes and the stores quick.
const cv::Size kWorkingSize(320, 180);
// Microseconds each poll sleeps, used in rotation, so the seventh poll takes 0 again. Both modes
// get the same sequence.
const std::array<int, 6> kPollUs = {0, 300, 1000, 2000, 4000, 600};

// One window shown, one key poll or one status line, in the order they came.
struct Event {
    // Starts with "window ", "poll " or "line ", followed by the title, the delay in ms or the
    // text. Only window events carry an image.
    std::string what;
    cv::Mat image;
};

struct RunTrace {
    std::vector<Event> events;
    std::map<std::string, std::string> stored;  // file name -> bytes
};

struct Scenario {
    const char* name;
    int startFrame;
    int holdFrame;
    std::deque<int> keys;            // the answer of each poll in order; then no key
    std::vector<std::string> lines;  // every status line but "Thresh: "
};

RunTrace traceRun(const std::string& clip, const MethodSetting& setting, const Scenario& scenario,
                  bool overlap) {
    // A new folder for each run, so files stored by one run cannot appear in the trace of another.
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
    RunTrace trace;
    std::deque<int> keys = scenario.keys;
    showSinkSet([&](const std::string& title, const cv::Mat& image) {
        // Cloned because a Mat shares its pixels: a later pass writing into the same buffer would
        // change the recorded event.
        trace.events.push_back({"window " + title, image.clone()});
    });
    statusSinkSet([&](const std::string& line) { trace.events.push_back({"line " + line, {}}); });
    int polls = 0;
    keySourceSet([&](int delayMs) {
        trace.events.push_back({"poll " + std::to_string(delayMs), {}});
        // A poll takes its time as a real one does, more or less than a pass,
        // so the worker and the main thread meet at different points.
        std::this_thread::sleep_for(std::chrono::microseconds(kPollUs[polls++ % kPollUs.size()]));
        if (keys.empty()) {
            return kNoKey;
        }
        const int key = keys.front();
        keys.pop_front();
        return key;
    });
    g_videoName = clip;
    g_processMethod = setting.method;
    ToolState tool;
    loopStart(tool, scenario.startFrame, setting.submethod);
    loopStateSized(tool.state, kWorkingSize, static_cast<uint32_t>(scenario.startFrame));
    frameLoopRun(tool, scenario.holdFrame, overlap);
    // The hooks refer to local variables of this function, so they must be removed before it
    // returns.
    showSinkSet(nullptr);
    statusSinkSet(nullptr);
    keySourceSet(nullptr);
    // Directory order is unspecified; the map sorts by name, which makes two runs comparable.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        std::ifstream in(entry.path(), std::ios::binary);
        trace.stored[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return trace;
}

std::vector<std::string> linesBesidesThresh(const RunTrace& trace) {
    std::vector<std::string> lines;
    for (const Event& event : trace.events) {
        // rfind with position 0 tests for a prefix only. The "Thresh: " lines are left out because
        // the scenarios do not list them, but tracesCompare still checks them. "line Frame: 4"
        // gives "Frame: 4".
        if (event.what.rfind("line ", 0) == 0 && event.what.rfind("line Thresh: ", 0) != 0) {
            lines.push_back(event.what.substr(5));
        }
    }
    return lines;
}

void tracesCompare(const RunTrace& inTurn, const RunTrace& overlapped) {
    // The common part is compared first, so a failure names the first event that differs; the
    // check of the counts below then catches a trace that merely stops early.
    const size_t n = std::min(inTurn.events.size(), overlapped.events.size());
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(inTurn.events[i].what, overlapped.events[i].what) << "event " << i;
        ASSERT_EQ(firstDifference(inTurn.events[i].image, overlapped.events[i].image), "")
            << "event " << i << ": " << inTurn.events[i].what;
    }
    EXPECT_EQ(inTurn.events.size(), overlapped.events.size());
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the contents of the files on
    // failure.
    EXPECT_TRUE(inTurn.stored == overlapped.stored) << "the stored files differ";
}

TEST(Overlap, SameWindowsPollsLinesAndStoredFilesAsPassesInTurn) {
    // The pool sized as the tool sizes it: OPENCV_FOR_THREADS_NUM=1 keeps every
    // pass on the worker and the main thread alone, for a race checker.
    objectsplit::threadsFromEnvironment();
    TempDir clipDir;
    const std::string clip = clipDir.file("clip.mkv");
    ASSERT_TRUE(sampleClipWrite(clip, cv::Size(160, 120), kClipFrames));
    const Scenario scenarios[] = {
        {"p while running, then store at the hold frame and run to the end",
         0,
         4,
         {'p', 'x', kNoKey, kNoKey, kNoKey, kNoKey, 's'},
         {"Frame: 0", "Frame: 4", "Storing images", "Images stored", "Frame empty"}},
        {"quit right after the pause", 1, 3, {kNoKey, kNoKey, 'q'}, {"Frame: 3"}},
        {"quit while the video ends during the pause",
         0,
         kClipFrames,
         {kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, kNoKey, 'q'},
         {"Frame: 6"}},
        {"store while the video ends during the pause",
         2,
         kClipFrames,
         {kNoKey, kNoKey, kNoKey, kNoKey, 's'},
         {"Frame: 6", "Storing images", "Images stored", "Frame empty"}},
        {"quit while running", 1, 100, {kNoKey, 'q'}, {}},
        {"start beyond the last frame", kClipFrames + 2, 100, {}, {"Frame empty"}},
    };
    for (const MethodSetting& setting : methodSettings()) {
        for (const Scenario& scenario : scenarios) {
            SCOPED_TRACE(std::string(setting.method) + " " + setting.submethod + ": " +
                         scenario.name);
            const RunTrace inTurn = traceRun(clip, setting, scenario, false);
            const RunTrace overlapped = traceRun(clip, setting, scenario, true);
            // Only the run in turn is held against the scenario's lines; the overlapped run is
            // covered by the comparison that follows. Without this check, two runs that went wrong
            // in the same way would pass.
            EXPECT_EQ(linesBesidesThresh(inTurn), scenario.lines);
            tracesCompare(inTurn, overlapped);
        }
    }
}

}  // namespace
