#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "batch/orderedqueue.hpp"
#include "core/boundedqueue.hpp"

namespace {

// Long enough for a thread that would not wait to have gone on.
constexpr auto kSettle = std::chrono::milliseconds(50);

TEST(BoundedQueue, KeepsOrderAcrossThreads) {
    constexpr int kItems = 2000;
    BoundedQueue<int> queue(3);
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            ASSERT_TRUE(queue.push(i));
        }
        queue.close();
    });
    std::vector<int> taken;
    for (int item = 0; queue.pop(item);) {
        taken.push_back(item);
    }
    producer.join();
    ASSERT_EQ(taken.size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        EXPECT_EQ(taken[static_cast<size_t>(i)], i);
    }
}

TEST(BoundedQueue, PushWaitsForRoom) {
    BoundedQueue<int> queue(2);
    ASSERT_TRUE(queue.push(1));
    ASSERT_TRUE(queue.push(2));
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        EXPECT_TRUE(queue.roomWait());
        EXPECT_TRUE(queue.push(3));
        pushed = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(pushed);
    int item = 0;
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 1);
    producer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(queue.items.size(), 2u);
}

TEST(BoundedQueue, CloseDrainsWhatWasPushed) {
    BoundedQueue<int> queue(4);
    ASSERT_TRUE(queue.push(7));
    ASSERT_TRUE(queue.push(8));
    queue.close();
    EXPECT_FALSE(queue.push(9));
    EXPECT_FALSE(queue.roomWait());
    int item = 0;
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 7);
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 8);
    EXPECT_FALSE(queue.pop(item));
}

TEST(BoundedQueue, CloseWakesAWaitingConsumer) {
    BoundedQueue<int> queue(1);
    std::thread consumer([&] {
        int item = 0;
        EXPECT_FALSE(queue.pop(item));
    });
    std::this_thread::sleep_for(kSettle);
    queue.close();
    consumer.join();
}

TEST(BoundedQueue, CancelEndsBothSides) {
    // A producer waiting for room and a consumer waiting for an item both
    // return false, and what was waiting in the queue is dropped.
    BoundedQueue<int> full(1);
    ASSERT_TRUE(full.push(1));
    BoundedQueue<int> empty(1);
    std::thread producer([&] { EXPECT_FALSE(full.push(2)); });
    std::thread waiter([&] { EXPECT_FALSE(full.roomWait()); });
    std::thread consumer([&] {
        int item = 0;
        EXPECT_FALSE(empty.pop(item));
    });
    std::this_thread::sleep_for(kSettle);
    full.cancel();
    empty.cancel();
    producer.join();
    waiter.join();
    consumer.join();
    int item = 0;
    EXPECT_FALSE(full.pop(item));
    EXPECT_TRUE(full.items.empty());
    EXPECT_FALSE(empty.push(3));
}

TEST(OrderedQueue, TakesItemsByNumberWithinCapacity) {
    OrderedQueue<int> queue(2);
    EXPECT_EQ(queue.claim(), 1);
    EXPECT_EQ(queue.claim(), 2);
    std::atomic<int> third{-1};
    std::thread maker([&] { third = queue.claim(); });  // waits: two made ahead of none taken
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(third, -1);
    queue.put(2, 20);
    queue.put(1, 10);
    int item = 0;
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 10);
    maker.join();
    EXPECT_EQ(third, 3);
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 20);
    // Nothing after 3: item 4 is neither given nor kept, and the stream ends after 3.
    queue.end(3);
    EXPECT_EQ(queue.claim(), 0);
    queue.put(4, 40);
    queue.put(3, 30);
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 30);
    EXPECT_FALSE(queue.pop(item));
}

// An item put without a claim, beyond the capacity, waits until the one
// before its room is taken: a slow taker bounds the items held.
TEST(OrderedQueue, PutBeyondTheCapacityWaitsForRoom) {
    OrderedQueue<int> queue(1);
    queue.put(1, 10);
    std::atomic<bool> put{false};
    std::thread maker([&] {
        queue.put(2, 20);
        put = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(put);
    int item = 0;
    ASSERT_TRUE(queue.pop(item));
    maker.join();
    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item, 20);
}

TEST(OrderedQueue, CancelEndsEverySide) {
    OrderedQueue<int> queue(1);
    EXPECT_EQ(queue.claim(), 1);
    std::thread maker([&] { EXPECT_EQ(queue.claim(), 0); });
    std::thread taker([&] {
        int item = 0;
        EXPECT_FALSE(queue.pop(item));
    });
    std::this_thread::sleep_for(kSettle);
    queue.cancel();
    maker.join();
    taker.join();
}

}  // namespace
