// The periodic timer (ticker.h): its schedule on made-up instants, tickers on a clock the
// test moves by hand and on the steady clock, and a sleep of the machine on a SleepClock.
// The waits run on threads the tests start; docs/ARCHITECTURE.md has the periodic task
// that uses the ticker.
#include "sleep_clock.h"
#include "ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

// A clock that the test moves by hand, for a ticker whose consumer runs on a thread of its
// own. The ticker reads it on the waiting thread, and each read takes the instant the test
// handed over last, or waits for the test to hand over the next one; so the test knows
// what the ticker saw and when it has looked, whatever the machine's load. With a period
// of an hour, the waits' own time-outs never end during a test: only the test's
// hand-overs (and a recheck) make the ticker look.
class HandClock {
  public:
    // `first` is what the ticker reads at its creation.
    explicit HandClock(Clock::time_point first) : s_(std::make_shared<State>()) {
        s_->pending = first;
        s_->last = first;
    }

    [[nodiscard]] velmora::TickClock tickClock() const {
        return [s = s_] {
            std::unique_lock lock(s->m);
            ++s->blocked;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return s->pending || s->released; });
            --s->blocked;
            ++s->reads;
            if (s->pending) {
                s->last = *s->pending;
                s->pending.reset();
                ++s->taken;
            }
            s->changed.notify_all();
            return s->last;
        };
    }

    // Hands `at` to the waiting consumer (a recheck makes a wait look again) and waits
    // until it has read it and come back to read once more: by then whatever tick `at`
    // gave has been taken. False if that does not happen within a minute.
    [[nodiscard]] bool look(Clock::time_point at, const Ticker::Waiter& waiter) {
        std::unique_lock lock(s_->m);
        const auto before = s_->taken;
        s_->pending = at;
        s_->changed.notify_all();
        lock.unlock();
        waiter.recheck();
        lock.lock();
        return s_->changed.wait_for(lock, 60s,
                                    [&] { return s_->taken > before && s_->blocked > 0; });
    }

    // Waits (a minute at most) until the clock has been read `n` times in all.
    [[nodiscard]] bool waitForReads(long n) {
        std::unique_lock lock(s_->m);
        return s_->changed.wait_for(lock, 60s, [&] { return s_->reads >= n; });
    }

    // The instant the ticker read last.
    [[nodiscard]] Clock::time_point last() const {
        const std::scoped_lock lock(s_->m);
        return s_->last;
    }

    // From now on every read gives `at` at once.
    void release(Clock::time_point at) {
        const std::scoped_lock lock(s_->m);
        s_->last = at;
        s_->pending.reset();
        s_->released = true;
        s_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex m;
        std::condition_variable changed;
        std::optional<Clock::time_point> pending;
        Clock::time_point last;
        bool released = false;
        int blocked = 0; // reads waiting for an instant
        long taken = 0;  // instants handed over and read
        long reads = 0;  // reads in all
    };
    std::shared_ptr<State> s_;
};

// A ticker on a HandClock with a consumer that takes every tick it gets and notes the
// instant of each, in minutes from the ticker's creation.
class HandTicker {
  public:
    HandTicker() : clock_(Clock::time_point{}), ticker_(std::chrono::hours(1), clock_.tickClock()) {
        consumer_ = std::thread([this, waiter = ticker_.waiter()]() mutable {
            while (waiter.wait()) {
                const auto at = clock_.last() - Clock::time_point{};
                const std::scoped_lock lock(m_);
                ticks_.push_back(
                    static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(at).count()));
            }
        });
    }
    HandTicker(const HandTicker&) = delete;
    HandTicker& operator=(const HandTicker&) = delete;
    ~HandTicker() { end(); }

    // The consumer asks again at `minutes` after creation.
    [[nodiscard]] bool look(int minutes) {
        return clock_.look(Clock::time_point{} + std::chrono::minutes(minutes), ticker_.waiter());
    }

    // Stops the ticker and its consumer; the ticks it took.
    std::vector<int> end() {
        if (consumer_.joinable()) {
            clock_.release(clock_.last());
            ticker_.stop();
            consumer_.join();
        }
        const std::scoped_lock lock(m_);
        return ticks_;
    }

  private:
    HandClock clock_;
    Ticker ticker_;
    std::mutex m_;
    std::vector<int> ticks_;
    std::thread consumer_;
};

// The ticker's schedule as its consumer meets it: each case's consumer asks at the given
// minutes after creation (a tick taken, it asks again at once, at the instant of its next
// request), and gets the ticks at the listed minutes, with a period of 60 minutes.
TEST(Ticker, TicksAsTheConsumerMeetsThem) {
    const struct {
        const char* what;
        std::vector<int> asks;
        std::vector<int> ticks;
    } cases[] = {
        // A slow consumer does not shift the later ticks: a ticker counting from the
        // consumer's return would tick at 150 and 210.
        {"the ticks fall on multiples of the period from creation, whatever the consumer does",
         {0, 59, 60, 90, 119, 120, 150, 179, 180},
         {60, 120, 180}},
        // Busy over the ticks at 120, 180 and 240: the one that waited comes at once, the
        // dropped ones are not made up, and the next is the one at 300.
        {"a busy consumer gets one waiting tick and no made-up ones",
         {60, 270, 271, 299, 300},
         {60, 270, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandTicker ticker;
        for (const int at : c.asks) {
            ASSERT_TRUE(ticker.look(at)) << "the consumer did not ask again after " << at;
        }
        EXPECT_EQ(ticker.end(), c.ticks);
    }
}

// A real ticker on the steady clock: no tick comes before its multiple of the period,
// however busy the machine (an upper bound would measure the machine, not the ticker).
TEST(Ticker, RealTicksComeNoEarlierThanTheirMultipleOfThePeriod) {
    constexpr auto period = 100ms;
    const auto before = Clock::now();
    Ticker ticker(period, velmora::steadyNow);
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(ticker.wait());
        EXPECT_GE(Clock::now() - before, k * period) << "tick " << k;
    }
}

TEST(Ticker, NoTickAfterStop) {
    const Clock::time_point t0{};
    {
        // A pending tick is not handed out after stop, nor any later one.
        HandClock clock(t0);
        Ticker ticker(std::chrono::hours(1), clock.tickClock());
        clock.release(t0 + std::chrono::hours(2));
        ticker.stop();
        EXPECT_FALSE(ticker.wait());
        EXPECT_FALSE(ticker.wait());
    }
    {
        // A thread already waiting (it has looked at the clock, no tick is due) is woken
        // and told.
        HandClock clock(t0);
        Ticker ticker(std::chrono::hours(1), clock.tickClock());
        clock.release(t0);
        std::atomic<int> outcome{-1};
        std::thread consumer(
            [&, waiter = ticker.waiter()]() mutable { outcome = waiter.wait() ? 1 : 0; });
        EXPECT_TRUE(clock.waitForReads(2)); // its creation's, and the consumer's
        ticker.stop();
        consumer.join();
        EXPECT_EQ(outcome, 0);
    }
    {
        // Every one of several waiting threads is woken and told.
        HandClock clock(t0);
        Ticker ticker(std::chrono::hours(1), clock.tickClock());
        clock.release(t0);
        std::atomic<int> stopped{0};
        std::vector<std::thread> consumers;
        for (int i = 0; i < 3; ++i) {
            consumers.emplace_back(
                [&, waiter = ticker.waiter()]() mutable { stopped += waiter.wait() ? 0 : 1; });
        }
        EXPECT_TRUE(clock.waitForReads(4));
        ticker.stop();
        for (auto& c : consumers) {
            c.join();
        }
        EXPECT_EQ(stopped, 3);
    }
    {
        // A waiter that outlives its ticker reports it stopped, with a tick due.
        HandClock clock(t0);
        auto ticker = std::make_unique<Ticker>(std::chrono::hours(1), clock.tickClock());
        clock.release(t0 + std::chrono::hours(2));
        Ticker::Waiter waiter = ticker->waiter();
        ticker.reset();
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
