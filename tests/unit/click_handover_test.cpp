// The click hand-over between the tray's window thread and the waiting tasks, with real
// threads (also under ThreadSanitizer).
#include "click_handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ClickHandover, ClickGoesToAWaiterOfItsItemOrIsDropped) {
    ClickHandover h;
    const std::vector<int> ab{1, 2};
    EXPECT_FALSE(h.offer(1)) << "nobody waits";
    {
        ClickHandover::Waiting place(h, ab);
        auto got = std::async(std::launch::async, [&] { return place.take(); });
        EXPECT_FALSE(h.offer(3)) << "nobody waits on that item";
        EXPECT_EQ(got.wait_for(100ms), std::future_status::timeout)
            << "a dropped click reaches no later wait";
        EXPECT_TRUE(h.offer(2));
        EXPECT_FALSE(h.offer(1)) << "a waiter takes one click; the second is dropped";
        ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(got.get(), 2);
    }
    EXPECT_FALSE(h.offer(2)) << "a place left takes no click";

    // wait() makes its place as it starts: offered until taken, the click arrives once,
    // and once wait() has returned nobody waits.
    auto got = std::async(std::launch::async, [&] { return h.wait(ab); });
    bool taken = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!taken && std::chrono::steady_clock::now() < until) {
        taken = h.offer(1);
        std::this_thread::yield();
    }
    ASSERT_TRUE(taken);
    ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(got.get(), 1);
    EXPECT_FALSE(h.offer(1));
    EXPECT_FALSE(h.offer(2));
}

TEST(ClickHandover, WaitersOnTheSameItemAreServedInTheOrderTheyCame) {
    ClickHandover h;
    const std::vector<int> one{7};
    const std::vector<int> oneOrTwo{8, 7};
    ClickHandover::Waiting firstPlace(h, one);
    ClickHandover::Waiting secondPlace(h, oneOrTwo);
    auto first = std::async(std::launch::async, [&] { return firstPlace.take(); });
    auto second = std::async(std::launch::async, [&] { return secondPlace.take(); });

    EXPECT_TRUE(h.offer(7));
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), 7);
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(h.offer(7));
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second.get(), 7);
}

// Many offers against tasks that wait again after each click: every click that was taken
// arrives exactly once, and none that was dropped arrives.
TEST(ClickHandover, EveryTakenClickArrivesOnceUnderLoad) {
    constexpr int kTasks = 4;
    constexpr int kClicksEach = 200;
    ClickHandover h;
    const std::vector<int> items{1, 2, 3};
    std::atomic<int> received{0};
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.emplace_back([&] {
            for (int n = 0; n < kClicksEach; ++n) {
                const int id = h.wait(items);
                EXPECT_TRUE(id >= 1 && id <= 3) << id;
                ++received;
            }
        });
    }
    int taken = 0;
    int offered = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (taken < kTasks * kClicksEach && std::chrono::steady_clock::now() < until) {
        taken += h.offer(1 + offered % 3) ? 1 : 0;
        ++offered;
        if (offered % 64 == 0) {
            std::this_thread::yield();
        }
    }
    for (auto& t : tasks) {
        t.join();
    }
    EXPECT_EQ(taken, kTasks * kClicksEach);
    EXPECT_EQ(received.load(), taken);
    EXPECT_FALSE(h.offer(1));
}

} // namespace
} // namespace velmora
