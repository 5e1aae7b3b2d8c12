// The periodic timer (ticker.h): its schedule on made-up instants, real tickers on the
// steady clock, and a sleep of the machine on a SleepClock. The waits run on threads
// the tests start; docs/ARCHITECTURE.md has the periodic task that uses the ticker.
#include "sleep_clock.h"
#include "ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velmora::Ticker;
using velmora::TickSchedule;
using Clock = TickSchedule::Clock;

namespace {

// The schedule alone, on made-up instants: exact, whatever the machine's load.
TEST(TickSchedule, WholeMultiplesOneDueTickKept) {
    const Clock::time_point t0{};
    const struct {
        int nowMs;     // when the consumer asks
        bool taken;    // a tick was due
        int nextDueMs; // the next tick after the call
    } steps[] = {
        {0, false, 100},    // none at creation
        {99, false, 100},   // nor before one period
        {100, true, 200},   // the first, one period after creation
        {100, false, 200},  // taken only once
        {250, true, 300},   // late: the tick of 200 waited
        {310, true, 400},   // the next stays on the multiples: 300, not 350
        {790, true, 800},   // 400 kept; 500, 600 and 700 dropped, not made up
        {799, false, 800},  //
        {1000, true, 1100}, // exactly on a multiple: 800 taken, 900 and 1000 dropped
        {1100, true, 1200}, //
    };
    TickSchedule schedule(t0, 100ms);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.nowMs);
        EXPECT_EQ(schedule.take(t0 + std::chrono::milliseconds(s.nowMs)), s.taken);
        EXPECT_EQ(schedule.nextDue(), t0 + std::chrono::milliseconds(s.nextDueMs));
    }
}

// The real tickers. Only lower bounds are exact; where a claim needs an upper bound it
// is half a period wide, and a try that the machine's load spoils is repeated.

TEST(Ticker, TicksFallOnMultiplesOfThePeriodFromCreation) {
    constexpr auto period = 100ms;
    bool onTime = false;
    for (int attempt = 0; attempt < 3 && !onTime; ++attempt) {
        const auto before = Clock::now();
        Ticker ticker(period, velmora::steadyNow);
        onTime = true;
        for (int k = 1; k <= 3; ++k) {
            ASSERT_TRUE(ticker.wait());
            const auto at = Clock::now() - before;
            EXPECT_GE(at, k * period) << "tick " << k;
            // A slow consumer does not shift the later ticks: a ticker counting from
            // the consumer's return would be half a period late here.
            onTime = onTime && at < k * period + period / 2;
            std::this_thread::sleep_for(period / 2);
        }
    }
    EXPECT_TRUE(onTime) << "the ticks drifted with the consumer";
}

TEST(Ticker, BusyConsumerGetsOneWaitingTickAndNoMadeUpOnes) {
    constexpr auto period = 200ms;
    bool conclusive = false;
    for (int attempt = 0; attempt < 3 && !conclusive; ++attempt) {
        const auto before = Clock::now();
        Ticker ticker(period, velmora::steadyNow);
        ASSERT_TRUE(ticker.wait()); // 1 period
        // Busy over the ticks at 2, 3 and 4 periods.
        std::this_thread::sleep_until(before + 4 * period + period / 2);
        ASSERT_TRUE(ticker.wait());
        const auto pendingAt = Clock::now() - before;
        ASSERT_TRUE(ticker.wait());
        const auto nextAt = Clock::now() - before;
        // Dropped ticks are not made up: the next one is the tick at 5 periods.
        EXPECT_GE(nextAt, 5 * period);
        // The waiting tick came at once, before the tick at 5 periods was due (a try in
        // which the machine was too slow to tell is repeated).
        conclusive = pendingAt < 5 * period;
    }
    EXPECT_TRUE(conclusive) << "the tick that fell due while the consumer was busy was lost";
}

TEST(Ticker, NoTickAfterStop) {
    {
        // A pending tick is not handed out after stop, nor any later one.
        Ticker ticker(10ms, velmora::steadyNow);
        std::this_thread::sleep_for(50ms);
        ticker.stop();
        EXPECT_FALSE(ticker.wait());
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(ticker.wait());
    }
    {
        // A thread already waiting is woken and told.
        Ticker ticker(std::chrono::hours(1), velmora::steadyNow);
        std::atomic<int> outcome{-1};
        std::thread consumer(
            [&, waiter = ticker.waiter()]() mutable { outcome = waiter.wait() ? 1 : 0; });
        std::this_thread::sleep_for(50ms);
        ticker.stop();
        consumer.join();
        EXPECT_EQ(outcome, 0);
    }
    {
        // Every one of several waiting threads is woken and told.
        Ticker ticker(std::chrono::hours(1), velmora::steadyNow);
        std::atomic<int> stopped{0};
        std::vector<std::thread> consumers;
        for (int i = 0; i < 3; ++i) {
            consumers.emplace_back(
                [&, waiter = ticker.waiter()]() mutable { stopped += waiter.wait() ? 0 : 1; });
        }
        std::this_thread::sleep_for(50ms);
        ticker.stop();
        for (auto& c : consumers) {
            c.join();
        }
        EXPECT_EQ(stopped, 3);
    }
    {
        // A waiter that outlives its ticker reports it stopped.
        auto ticker = std::make_unique<Ticker>(1ms, velmora::steadyNow);
        Ticker::Waiter waiter = ticker->waiter();
        ticker.reset();
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(waiter.wait());
    }
}

// A sleep, as Windows makes it: the ticker's clock jumps ahead while its wait's time-out
// stands still, and the resume makes the wait look again. A resume with no tick due
// gives none; one with a tick due gives that tick at once; and the ticks stay on the
// multiples of the period from the ticker's creation.
TEST(Ticker, ResumeTakesATickThatFellDueAsleepAndNothingMore) {
    velmora::test::SleepClock clock;
    Ticker ticker(std::chrono::hours(1), clock.tickClock());
    std::atomic<int> ticks{0};
    std::thread consumer([&, waiter = ticker.waiter()]() mutable {
        while (waiter.wait()) {
            ++ticks;
        }
    });
    const auto ticksAfter = [&](auto asleep, int expected) {
        clock.sleep(asleep);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ticks, expected) << "the wait was woken without a resume";
        ticker.waiter().recheck();
        for (int i = 0; i < 500 && ticks < expected + 1; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms); // time for a tick too many to come
        return ticks.load();
    };
    EXPECT_EQ(ticksAfter(0min, 0), 0) << "a resume with no tick due";
    EXPECT_EQ(ticksAfter(90min, 0), 1) << "asleep past the tick at 60 min";
    EXPECT_EQ(ticksAfter(25min, 1), 1) << "at 115 min: the next tick is at 120, not 150";
    EXPECT_EQ(ticksAfter(10min, 1), 2) << "at 125 min";
    ticker.stop();
    consumer.join();
}

} // namespace
