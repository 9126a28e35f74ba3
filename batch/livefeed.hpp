#pragma once

// The frames of a live source at the source's pace: a frame the run has no
// room for is dropped at the reader and counted once it is late by the
// source's frame rate, so that the run never falls far behind the source. A
// source that gives its frames faster than its frame rate (a file served as
// it is) is read at the run's pace instead, and loses none while the run
// keeps up with the frame rate.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

using LiveClock = std::chrono::steady_clock;

// How late a frame may be behind the source's clock before it is dropped:
// room for a network's jitter, and the bound of the run's lag behind the source.
constexpr double kLiveLagSeconds = 1;

// When each frame of a live source is due: the first as it was read, each
// next one a frame interval later, less the most any frame came early.
struct LivePace {
    double interval = 1 / objectsplit::kOverlayFpsDefault;  // seconds between frames
    LiveClock::time_point first;
    int read = 0;                 // frames read so far
    LiveClock::duration early{};  // the most a frame came before it was due
};

// The pace of a source that reports fps frames a second (a rate out of
// reason as overlayFps takes it).
LivePace livePace(double fps);

// Counts a frame read at now; the time past which it is late.
LiveClock::time_point livePaceLate(LivePace& pace, LiveClock::time_point now);

// A frame read from a live source, or the failure that ended the reading.
struct LiveFrame {
    cv::Mat frame;
    std::exception_ptr failure;
    int dropped = 0;                               // the frames dropped just before this one
    std::chrono::system_clock::time_point readAt;  // when the reader had it
};

// A thread that reads the source into a few frames waiting to be taken.
struct LiveFeed {
    explicit LiveFeed(objectsplit::Frames& frames) : frames(frames) {}
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;
    ~LiveFeed();

    objectsplit::Frames& frames;
    LivePace pace;
    std::mutex mutex;
    std::condition_variable changed;
    struct Waiting {
        LiveFrame frame;
        LiveClock::time_point late;
    };
    std::deque<Waiting> waiting;
    int dropped = 0;         // since the frame taken last
    bool ended = false;      // no frame comes after those waiting
    bool cancelled = false;  // the reader stops after the frame it reads
    std::thread reader;
};

// Frames waiting to be taken before the oldest of them may be dropped.
constexpr size_t kLiveWaiting = 2;

// Starts reading; std::system_error when no thread can be started.
void liveFeedStart(LiveFeed& feed);

// Waits for the oldest frame waiting; false once the reading ended (the
// source's end, a stop signal, cancel) and none is left.
bool liveFeedTake(LiveFeed& feed, LiveFrame& frame);

// Ends the feed at once for the run; the reader stops after the frame it reads.
void liveFeedCancel(LiveFeed& feed);
// Cancels the feed and waits for the reader; on one thread alone.
void liveFeedStop(LiveFeed& feed);

// Without a thread: the next frame that is not late, the frames late before
// it dropped and counted in dropped, the last one kept; false at the end.
// Frames::read's exceptions pass through.
bool liveReadCatchingUp(objectsplit::Frames& frames, LivePace& pace, cv::Mat& frame, int& dropped);
