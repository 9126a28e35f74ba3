/*
 * Reads a live source on its own thread and hands the frames to the run through a short queue. The
 * reader gives each frame a deadline from the source's rate, and makes room in a full queue by
 * discarding the front frame past its deadline. The queue, drop count and end flags are shared
 * under the mutex, with one condition variable waking both sides; the pace is the reader's alone
 * once it runs. liveReadCatchingUp applies the same deadlines without a thread.
 */
#include "batch/livefeed.hpp"

#include <algorithm>
#include <utility>

#include "cli/stopsignal.hpp"

LivePace livePace(double fps) {
    LivePace pace;
    pace.interval = 1 / objectsplit::overlayFps(fps);
    return pace;
}

LiveClock::time_point livePaceLate(LivePace& pace, LiveClock::time_point now) {
    if (pace.read == 0) {
        pace.first = now;
    }
    // At 25 fps the frame with read at 10 is due 0.4 s after the first; arriving at 0.3 s it
    // raises early to 0.1 s, so its limit is 1.3 s, and later limits move 0.1 s earlier too.
    const auto due = pace.first + std::chrono::duration_cast<LiveClock::duration>(
                                      std::chrono::duration<double>(pace.interval * pace.read));
    ++pace.read;
    pace.early = std::max(pace.early, due - now);
    return due - pace.early +
           std::chrono::duration_cast<LiveClock::duration>(
               std::chrono::duration<double>(kLiveLagSeconds));
}

namespace {

// Room for one more frame: the oldest waiting dropped once it is late, else
// waited for until it is or the run takes it. False once cancelled.
bool roomWait(LiveFeed& feed, std::unique_lock<std::mutex>& lock) {
    while (!feed.cancelled && feed.waiting.size() >= kLiveWaiting) {
        // Looked up again on each pass: the wait gives up the lock, and the front may be taken
        // meanwhile.
        const LiveClock::time_point late = feed.waiting.front().late;
        if (LiveClock::now() >= late) {
            feed.waiting.pop_front();
            ++feed.dropped;
        } else {
            feed.changed.wait_until(lock, late);
        }
    }
    return !feed.cancelled;
}

// The reader: every frame as it comes, until the end, a failure, a stop
// signal or cancel.
void feedRead(LiveFeed& feed) {
    for (;;) {
        if (stopSignal() != 0) {
            break;
        }
        LiveFeed::Waiting item;
        bool read = true;
        try {
            read = feed.frames.read(item.frame.frame);
            item.frame.readAt = std::chrono::system_clock::now();
        } catch (...) {
            item.frame.failure = std::current_exception();
        }
        if (!read) {
            break;
        }
        // A failure is never dropped: it waits for the frames before it to be taken.
        item.late = item.frame.failure ? LiveClock::time_point::max()
                                       : livePaceLate(feed.pace, LiveClock::now());
        // Locked only after the read, so that the run can take frames while the source blocks.
        std::unique_lock<std::mutex> lock(feed.mutex);
        if (!roomWait(feed, lock)) {
            break;
        }
        const bool failed = item.frame.failure != nullptr;
        feed.waiting.push_back(std::move(item));
        feed.changed.notify_all();
        if (failed) {
            break;
        }
    }
    const std::lock_guard<std::mutex> lock(feed.mutex);
    feed.ended = true;
    feed.changed.notify_all();
}

}  // namespace

void liveFeedStart(LiveFeed& feed) {
    feed.pace = livePace(feed.frames.fps());
    feed.reader = std::thread(feedRead, std::ref(feed));
}

bool liveFeedTake(LiveFeed& feed, LiveFrame& frame) {
    std::unique_lock<std::mutex> lock(feed.mutex);
    feed.changed.wait(lock, [&] { return feed.ended || feed.cancelled || !feed.waiting.empty(); });
    // Frames still waiting are handed out after ended, but not after cancel.
    if (feed.cancelled || feed.waiting.empty()) {
        return false;
    }
    frame = std::move(feed.waiting.front().frame);
    feed.waiting.pop_front();
    frame.dropped = feed.dropped;
    feed.dropped = 0;
    feed.changed.notify_all();
    return true;
}

void liveFeedCancel(LiveFeed& feed) {
    const std::lock_guard<std::mutex> lock(feed.mutex);
    feed.cancelled = true;
    feed.changed.notify_all();
}

void liveFeedStop(LiveFeed& feed) {
    liveFeedCancel(feed);
    // Not joinable when never started or already joined, so stopping twice in turn does no harm.
    if (feed.reader.joinable()) {
        feed.reader.join();
    }
}

LiveFeed::~LiveFeed() {
    liveFeedStop(*this);
}

bool liveReadCatchingUp(objectsplit::Frames& frames, LivePace& pace, cv::Mat& frame, int& dropped) {
    dropped = 0;
    if (!frames.read(frame)) {
        return false;
    }
    for (cv::Mat next;;) {
        const LiveClock::time_point now = LiveClock::now();
        // livePaceLate comes first, so that each frame read is counted once; if no next one comes,
        // the frame in hand is still returned.
        if (now <= livePaceLate(pace, now) || stopSignal() != 0 || !frames.read(next)) {
            return true;
        }
        frame = std::move(next);
        ++dropped;
    }
}
