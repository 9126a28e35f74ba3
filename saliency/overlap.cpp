#include "saliency/overlap.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/boundedqueue.hpp"
#include "kernels/imagecopy.hpp"
#include "saliency/runcontrol.hpp"
#include "saliency/ui.hpp"

namespace {

// What one pass leaves for the main thread: the windows and lines of its
// method in the order they came, and its own copies of the images that the
// common windows show and the store writes.
struct PassRecord {
    struct Entry {
        bool isLine = false;
        std::string text;  // the window title, or the status line
        cv::Mat image;
    };
    std::vector<Entry> entries;  // entries beyond count keep their buffers for later passes
    size_t count = 0;
    bool frameRead = false;
    std::exception_ptr failure;
    // The images of stateImages() the tool stores, at their indices there; the others empty.
    std::vector<cv::Mat> images = std::vector<cv::Mat>(stateImages().size());
};

// A frame read ahead of the worker, or why it could not be read.
struct FrameRead {
    cv::Mat frame;
    std::exception_ptr failure;
};
constexpr size_t kFramesAhead = 2;  // read and not yet taken by the worker

// Frame buffers the worker is done with, for later reads.
struct SpareFrames {
    std::mutex mutex;
    std::vector<cv::Mat> frames;
};

void spareGive(SpareFrames& spare, cv::Mat frame) {
    const std::lock_guard<std::mutex> lock(spare.mutex);
    spare.frames.push_back(std::move(frame));
}

cv::Mat spareTake(SpareFrames& spare) {
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (spare.frames.empty()) {
        return {};
    }
    cv::Mat frame = std::move(spare.frames.back());
    spare.frames.pop_back();
    return frame;
}

// The frames read ahead of the worker, in order, on a thread of their own:
// the reader takes the capture for the whole run, reads a frame only once
// there is room for it and stops after the first read that gives no frame,
// so nothing is read after the video has ended.
void readerRun(BoundedQueue<FrameRead>& queue, SpareFrames& spare, cv::VideoCapture& cap) {
    while (queue.roomWait()) {
        FrameRead read;
        read.frame = spareTake(spare);
        try {
            cap.read(read.frame);
        } catch (...) {
            read.failure = std::current_exception();
        }
        const bool last = read.frame.empty() || read.failure != nullptr;
        if (!queue.push(std::move(read)) || last) {
            break;
        }
    }
}

// Swaps the oldest frame read into frame, keeping frame's buffer for a later
// read; false when the run has ended before a frame came.
bool queuedFrameTake(BoundedQueue<FrameRead>& queue, SpareFrames& spare, cv::Mat& frame,
                     std::exception_ptr& failure) {
    FrameRead read;
    if (!queue.pop(read)) {
        return false;
    }
    std::swap(frame, read.frame);
    failure = read.failure;
    if (!read.frame.empty()) {
        spareGive(spare, std::move(read.frame));
    }
    return true;
}

// The worker computes pass k into records[k % 2] while the main thread shows
// the other record, so no image is written by one thread and read by the other.
// The worker takes the frame of each pass from the reader, in pass order.
struct Overlap {
    std::mutex mutex;
    std::condition_variable changed;
    int requested = 0;  // passes the main thread has asked for
    int done = 0;       // passes the worker has finished
    bool stop = false;
    PassRecord records[2];
};

PassRecord::Entry& entryNext(PassRecord& record) {
    if (record.count == record.entries.size()) {
        record.entries.emplace_back();
    }
    return record.entries[record.count++];
}

void passRecord(LoopState& state, std::exception_ptr readFailure, PassRecord& record) {
    record.count = 0;
    record.frameRead = false;
    record.failure = readFailure;
    if (readFailure) {
        return;
    }
    try {
        record.frameRead = frameReadStep(state);
        const std::vector<StateImage>& images = stateImages();
        std::vector<std::pair<const cv::Mat*, cv::Mat*>> copies;
        for (size_t i = 0; i < images.size(); ++i) {
            if (images[i].toolStores) {
                copies.emplace_back(&(state.*images[i].member), &record.images[i]);
            }
        }
        imagesCopy(copies);
    } catch (...) {
        record.failure = std::current_exception();
    }
}

void workerRun(Overlap& overlap, BoundedQueue<FrameRead>& queue, SpareFrames& spare,
               LoopState& state) {
    PassRecord* recording = nullptr;
    // The worker alone runs passes on state while it lives; copies, not
    // references: a method may change an image after showing it.
    const PassSinks sinks = state.sinks;
    state.sinks.show = [&recording](const std::string& title, const cv::Mat& image) {
        PassRecord::Entry& entry = entryNext(*recording);
        entry.isLine = false;
        entry.text = title;
        image.copyTo(entry.image);
    };
    state.sinks.status = [&recording](const std::string& line) {
        PassRecord::Entry& entry = entryNext(*recording);
        entry.isLine = true;
        entry.text = line;
    };
    std::unique_lock<std::mutex> lock(overlap.mutex);
    for (;;) {
        overlap.changed.wait(lock,
                             [&] { return overlap.stop || overlap.requested > overlap.done; });
        if (overlap.stop) {
            break;
        }
        const int pass = overlap.done;
        lock.unlock();
        std::exception_ptr readFailure;
        if (!queuedFrameTake(queue, spare, state.frameDecoded, readFailure)) {
            break;  // the run ended while the frame was awaited
        }
        recording = &overlap.records[pass % 2];
        passRecord(state, readFailure, *recording);
        lock.lock();
        ++overlap.done;
        overlap.changed.notify_all();
    }
    state.sinks = sinks;
}

// The images of the pass on screen, for the common windows and the store.
void shownImagesSet(LoopState& shown, const PassRecord& record) {
    const std::vector<StateImage>& images = stateImages();
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].toolStores) {
            shown.*images[i].member = record.images[i];
        }
    }
}

// Replays what the pass showed and printed, then does what loopPass does
// after frameNext, on the images of shownImagesSet; true when the run is to end.
bool passShow(const PassRecord& record, LoopState& shown, int holdFrame) {
    for (size_t i = 0; i < record.count; ++i) {
        const PassRecord::Entry& entry = record.entries[i];
        if (entry.isLine) {
            statusPrint(entry.text);
        } else {
            showImage(entry.text, entry.image);
        }
    }
    if (record.failure) {
        std::rethrow_exception(record.failure);
    }
    if (!record.frameRead) {
        statusPrint("Frame empty");
        return true;
    }
    commonWindowsShow(shown);
    return keyControl(shown, holdFrame);
}

void passesShow(Overlap& overlap, LoopState& state, int holdFrame) {
    // The counter and the images on screen; the worker never touches them.
    LoopState shown;
    shown.frame_num = state.frame_num;
    const auto request = [&overlap](int passes) {
        const std::lock_guard<std::mutex> lock(overlap.mutex);
        overlap.requested = passes;
        overlap.changed.notify_all();
    };
    request(1);
    for (int pass = 0;; ++pass) {
        std::unique_lock<std::mutex> lock(overlap.mutex);
        overlap.changed.wait(lock, [&] { return overlap.done > pass; });
        lock.unlock();
        const PassRecord& record = overlap.records[pass % 2];
        // Let go of the other record's images before the worker writes them.
        shownImagesSet(shown, record);
        if (record.frameRead && !record.failure) {
            request(pass + 2);  // into the other record, while this one is shown
        }
        if (passShow(record, shown, holdFrame)) {
            break;
        }
    }
    state.frame_num = shown.frame_num;
}

void workerStop(Overlap& overlap) {
    const std::lock_guard<std::mutex> lock(overlap.mutex);
    overlap.stop = true;
    overlap.changed.notify_all();
}

void passesRunInTurn(ToolState& tool, int holdFrame) {
    while (!loopPass(tool, holdFrame)) {
    }
}

}  // namespace

void frameLoopRun(ToolState& tool, int holdFrame, bool overlap) {
    if (!overlap) {
        passesRunInTurn(tool, holdFrame);
        return;
    }
    LoopState& state = tool.state;
    Overlap shared;
    BoundedQueue<FrameRead> queue(kFramesAhead);
    SpareFrames spare;
    std::thread worker;
    std::thread reader;
    // The worker first: it reads nothing, so when the reader cannot be
    // started either, the passes run in turn from the same frame.
    try {
        worker = std::thread(workerRun, std::ref(shared), std::ref(queue), std::ref(spare),
                             std::ref(state));
        reader = std::thread(readerRun, std::ref(queue), std::ref(spare), std::ref(tool.cap));
    } catch (const std::system_error&) {
        if (worker.joinable()) {
            workerStop(shared);
            worker.join();
        }
        passesRunInTurn(tool, holdFrame);
        return;
    }
    std::exception_ptr failure;
    try {
        passesShow(shared, state, holdFrame);
    } catch (...) {
        failure = std::current_exception();
    }
    // A pass still being computed is finished and dropped, and so is a read
    // under way; a reader waiting for room and a worker waiting for a frame stop.
    workerStop(shared);
    queue.cancel();
    worker.join();
    reader.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
