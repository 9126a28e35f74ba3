// When a live source's frame is late: a second behind the best pace the
// source has kept, by its frame rate.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "batch/livefeed.hpp"

namespace {

using std::chrono::milliseconds;

// Frames read at these milliseconds from the first, at 10 frames a second:
// whether the last one is late at its own reading and a given time after it.
TEST(LivePace, LateOnceASecondBehindTheBestPaceKept) {
    const struct {
        const char* name;
        std::vector<int> reads;  // ms
        int lateAfter;           // ms after the last read at which it turns late
    } cases[] = {
        {"the first frame", {0}, 1000},
        {"on time", {0, 100, 200, 300}, 1000},
        {"read behind the rate", {0, 100, 200, 800}, 500},
        {"after a burst, at the burst's pace", {0, 0, 0, 0, 100}, 1000},
        // The burst set the pace two frames ahead: the frame the rate makes due
        // at 300 ms is due at 100 ms.
        {"after a burst, at the rate", {0, 0, 0, 300}, 800},
        {"a slow rate does not move the pace back", {0, 300, 600}, 600},
    };
    const LiveClock::time_point start = LiveClock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LivePace pace = livePace(10);
        LiveClock::time_point late;
        for (const int read : c.reads) {
            late = livePaceLate(pace, start + milliseconds(read));
        }
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(late - start).count(),
                  c.reads.back() + c.lateAfter);
    }
}

// A rate out of reason is taken as the default frame rate.
TEST(LivePace, RateOutOfReasonIsTheDefault) {
    for (const double fps : {0.0, -5.0, 1e9}) {
        SCOPED_TRACE(fps);
        EXPECT_DOUBLE_EQ(livePace(fps).interval, 1 / objectsplit::kOverlayFpsDefault);
    }
}

}  // namespace
