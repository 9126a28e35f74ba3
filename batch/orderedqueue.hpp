#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

// Items numbered from 1, made by several threads at once and taken by one in
// their order; an item is begun, and put, only when at most capacity are made
// ahead of the one taken last. end(last) says that none comes after last; cancel()
// ends the stream at once for every side.
template <typename T>
struct OrderedQueue {
    explicit OrderedQueue(size_t capacity) : capacity(static_cast<int>(capacity)) {}

    // The number of the next item to make once there is room for it; 0 when
    // the stream has ended before it.
    int claim() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return cancelled || next > last || next <= taken + capacity; });
        if (cancelled || next > last) {
            return 0;
        }
        return next++;
    }

    // Item n, which claim() gave, or which came from a stage in order: it
    // waits for room, so that a slow taker holds every maker back.
    void put(int n, T item) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return cancelled || n > last || n <= taken + capacity; });
        if (!cancelled && n <= last) {
            items.emplace(n, std::move(item));
        }
        changed.notify_all();
    }

    // Waits for the item after the one taken last; false after the last one,
    // and once cancelled.
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
            return cancelled || taken >= last ||
                   (!items.empty() && items.begin()->first == taken + 1);
        });
        if (cancelled || taken >= last) {
            return false;
        }
        item = std::move(items.begin()->second);
        items.erase(items.begin());
        ++taken;
        changed.notify_all();
        return true;
    }

    // No item after n; those after it that were made are dropped.
    void end(int n) {
        const std::lock_guard<std::mutex> lock(mutex);
        last = std::min(last, n);
        items.erase(items.upper_bound(last), items.end());
        changed.notify_all();
    }

    void cancel() {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        items.clear();
        changed.notify_all();
    }

    const int capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, T> items;  // made and not yet taken, by number
    int next = 1;            // the number claim() gives next
    int taken = 0;           // the number of the item taken last
    int last = std::numeric_limits<int>::max();
    bool cancelled = false;
};
