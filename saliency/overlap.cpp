#include "overlap.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "objectsplit.hpp"
#include "ui.hpp"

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
    cv::Mat frame;
    cv::Mat saliencyMap;
    cv::Mat saliencyBinary;
    cv::Mat flowMagnitude;
    cv::Mat flowProcessResult;
};

// The worker computes pass k into records[k % 2] while the main thread shows
// the other record, so no image is written by one thread and read by the other.
// The capture is read by one thread at a time and in pass order: the worker
// reads the frame of its pass itself, unless the main thread, done drawing
// and waiting for the pass before, has read it ahead into ahead.
struct Overlap {
    std::mutex mutex;
    std::condition_variable changed;
    int requested = 0;  // passes the main thread has asked for
    int done = 0;       // passes the worker has finished
    bool stop = false;
    PassRecord records[2];
    bool captureBusy = false;
    int framesRead = 0;      // frames taken from the capture, pass k's being frame k
    bool readEnded = false;  // the latest read gave no frame: nothing more is read
    bool aheadHeld = false;  // ahead holds a frame the worker has not taken yet
    cv::Mat ahead;
    std::exception_ptr aheadFailure;
};

PassRecord::Entry& entryNext(PassRecord& record) {
    if (record.count == record.entries.size()) {
        record.entries.emplace_back();
    }
    return record.entries[record.count++];
}

void passRecord(LoopState& state, const std::string& optflow_submethod,
                std::exception_ptr readFailure, PassRecord& record) {
    record.count = 0;
    record.frameRead = false;
    record.failure = readFailure;
    if (readFailure) {
        return;
    }
    try {
        record.frameRead = frameDecodedProcess(state, optflow_submethod);
        state.frame.copyTo(record.frame);
        state.saliencyMap.copyTo(record.saliencyMap);
        state.saliencyBinary.copyTo(record.saliencyBinary);
        state.flowMagnitude.copyTo(record.flowMagnitude);
        state.flowProcessResult.copyTo(record.flowProcessResult);
    } catch (...) {
        record.failure = std::current_exception();
    }
}

// Reads the next frame into frame with the capture taken; called with lock
// held, which it releases during the read.
void captureRead(Overlap& overlap, std::unique_lock<std::mutex>& lock, cv::VideoCapture& cap,
                 cv::Mat& frame, std::exception_ptr& failure) {
    overlap.captureBusy = true;
    lock.unlock();
    try {
        cap.read(frame);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    overlap.captureBusy = false;
    ++overlap.framesRead;
    overlap.readEnded = frame.empty() || failure != nullptr;
    overlap.changed.notify_all();
}

void workerRun(Overlap& overlap, LoopState& state, const std::string& optflow_submethod) {
    PassRecord* recording = nullptr;
    // Copies, not references: a method may change an image after showing it.
    threadSinksSet(
        [&recording](const std::string& title, const cv::Mat& image) {
            PassRecord::Entry& entry = entryNext(*recording);
            entry.isLine = false;
            entry.text = title;
            image.copyTo(entry.image);
        },
        [&recording](const std::string& line) {
            PassRecord::Entry& entry = entryNext(*recording);
            entry.isLine = true;
            entry.text = line;
        });
    std::unique_lock<std::mutex> lock(overlap.mutex);
    for (;;) {
        overlap.changed.wait(lock, [&] {
            return overlap.stop || (overlap.requested > overlap.done && !overlap.captureBusy);
        });
        if (overlap.stop) {
            break;
        }
        const int pass = overlap.done;
        std::exception_ptr readFailure;
        if (overlap.framesRead == pass) {
            captureRead(overlap, lock, state.cap, state.frameDecoded, readFailure);
        } else {
            std::swap(state.frameDecoded, overlap.ahead);
            std::swap(readFailure, overlap.aheadFailure);
            overlap.aheadHeld = false;
        }
        recording = &overlap.records[pass % 2];
        lock.unlock();
        passRecord(state, optflow_submethod, readFailure, *recording);
        lock.lock();
        ++overlap.done;
        overlap.changed.notify_all();
    }
    threadSinksSet(nullptr, nullptr);
}

// The images of the pass on screen, for the common windows and the store.
void shownImagesSet(LoopState& shown, const PassRecord& record) {
    shown.frame = record.frame;
    shown.saliencyMap = record.saliencyMap;
    shown.saliencyBinary = record.saliencyBinary;
    shown.flowMagnitude = record.flowMagnitude;
    shown.flowProcessResult = record.flowProcessResult;
}

// Replays what the pass showed and printed, then does what framePass does
// after frameProcess, on the images of shownImagesSet; true when the run is to end.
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
        // While the worker is still on this pass, the frame of the next one
        // can be read here, once the worker has the frame of this one.
        if (overlap.done <= pass && !overlap.captureBusy && overlap.framesRead == pass + 1 &&
            !overlap.aheadHeld && !overlap.readEnded) {
            captureRead(overlap, lock, state.cap, overlap.ahead, overlap.aheadFailure);
            overlap.aheadHeld = true;
        }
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

void passesRunInTurn(LoopState& state, int holdFrame, const std::string& optflow_submethod) {
    while (!framePass(state, holdFrame, optflow_submethod)) {
    }
}

}  // namespace

void framesRun(LoopState& state, int holdFrame, const std::string& optflow_submethod,
               bool overlap) {
    if (!overlap) {
        passesRunInTurn(state, holdFrame, optflow_submethod);
        return;
    }
    Overlap shared;
    std::thread worker;
    try {
        worker =
            std::thread(workerRun, std::ref(shared), std::ref(state), std::cref(optflow_submethod));
    } catch (const std::system_error&) {
        passesRunInTurn(state, holdFrame, optflow_submethod);
        return;
    }
    std::exception_ptr failure;
    try {
        passesShow(shared, state, holdFrame);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        // A pass still being computed is finished and dropped.
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.stop = true;
        shared.changed.notify_all();
    }
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}
