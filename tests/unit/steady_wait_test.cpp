/*
 * Exercises SteadyEvent in both reset modes, first on one thread with deadlines already reached,
 * then with real time-outs and a set from a second thread. waitUntil returns true when the event
 * was set and false when the deadline passed.
 */
#include "steady_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using velmora::SteadyEvent;
using Clock = SteadyEvent::Clock;

namespace {

TEST(SteadyEvent, AutomaticLetsOneWaitThroughPerSet) {
    SteadyEvent e;
    EXPECT_FALSE(e.waitUntil(Clock::now() - 1s)); // a past deadline only looks
    e.set();
    e.set(); // sets do not add up
    EXPECT_TRUE(e.waitUntil(Clock::now() - 1s));
    EXPECT_FALSE(e.waitUntil(Clock::now()));
}

TEST(SteadyEvent, ManualStaysSet) {
    SteadyEvent e(SteadyEvent::Reset::manual);
    EXPECT_FALSE(e.waitUntil(Clock::now()));
    e.set();
    for (int i = 0; i < 3; ++i) {
        // The event is already set, so each wait should return at once; if one used up the set,
        // the next would block for an hour.
        EXPECT_TRUE(e.waitUntil(Clock::now() + 1h));
    }
}

TEST(SteadyEvent, TimeOutNeverEndsBeforeTheDeadline) {
    SteadyEvent e;
    for (const auto limit : {1ms, 15ms, 40ms, 120ms}) {
        const auto deadline = Clock::now() + limit;
        EXPECT_FALSE(e.waitUntil(deadline));
        EXPECT_GE(Clock::now(), deadline) << limit.count() << " ms";
    }
}

TEST(SteadyEvent, SetFromAnotherThreadEndsTheWait) {
    for (const auto reset : {SteadyEvent::Reset::automatic, SteadyEvent::Reset::manual}) {
        SteadyEvent e(reset);
        const auto start = Clock::now();
        std::thread setter([&e] {
            std::this_thread::sleep_for(30ms);
            e.set();
        });
        // The result is the same if the set comes before this wait begins, because the event keeps
        // it. The join must precede the end of the scope, as the thread holds a reference to e.
        EXPECT_TRUE(e.waitUntil(start + 1h));
        setter.join();
        // Woken by the set, not by the hour.
        EXPECT_LT(Clock::now() - start, 30min);
    }
}

} // namespace
