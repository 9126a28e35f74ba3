#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

// Items passed from one thread to the next in order, at most capacity waiting.
// close() ends the stream after what was pushed; cancel() ends it at once for
// both sides.
template <typename T>
struct BoundedQueue {
    explicit BoundedQueue(size_t capacity) : capacity(capacity) {}

    // Waits for room; false when the stream was closed or cancelled.
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ended || items.size() < capacity; });
        if (ended) {
            return false;
        }
        items.push_back(std::move(item));
        changed.notify_all();
        return true;
    }

    // Waits for room without taking it; false when the stream was closed or
    // cancelled. A lone producer makes its next item only once there is room
    // for it, and its push then does not wait.
    bool roomWait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ended || items.size() < capacity; });
        return !ended;
    }

    // Waits for the oldest item; false once the stream has ended and, unless
    // cancelled, every item was taken.
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return cancelled || closed || !items.empty(); });
        if (cancelled || items.empty()) {
            return false;
        }
        item = std::move(items.front());
        items.pop_front();
        changed.notify_all();
        return true;
    }

    void close() {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = ended = true;
        changed.notify_all();
    }

    void cancel() {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = ended = true;
        items.clear();
        changed.notify_all();
    }

    const size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    bool closed = false;     // no more pushes; pops drain the rest
    bool cancelled = false;  // no more pushes or pops
    bool ended = false;      // closed or cancelled
};
