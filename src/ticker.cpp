// The schedule and the ticker, over the program's steady wait (steady_wait.h): changes
// of the wall clock do not move the period. The periodic task waits; any thread stops
// or asks for a recheck. See docs/ARCHITECTURE.md for the threads.
#include "ticker.h"

#include "rwlock.h"
#include "steady_wait.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace velmora {

TickSchedule::Clock::time_point steadyNow() noexcept {
    return TickSchedule::Clock::now();
}

TickSchedule::TickSchedule(Clock::time_point start, Clock::duration period) noexcept
    : start_(start), period_(std::max(period, Clock::duration{1})) {}

TickSchedule::Clock::time_point TickSchedule::nextDue() const noexcept {
    return start_ + next_ * period_;
}

bool TickSchedule::take(Clock::time_point now) noexcept {
    if (now < nextDue()) {
        return false;
    }
    // The next tick is the first multiple of the period after now.
    next_ = (now - start_) / period_ + 1;
    return true;
}

struct Ticker::State {
    State(std::chrono::milliseconds period, TickClock c)
        : clock(std::move(c)), wake(SteadyEvent::Reset::automatic), schedule(clock(), period) {}

    const TickClock clock;
    std::atomic<bool> stopped{false};
    // Wakes a waiter to look again (recheck, stop). After stop, each waiter that wakes
    // sets it again for the next one, so that every waiter learns of the stop.
    SteadyEvent wake;
    RwLock scheduleLock;
    TickSchedule schedule;
};

Ticker::Ticker(std::chrono::milliseconds period, TickClock clock)
    : state_(std::make_shared<State>(period, std::move(clock))) {}

Ticker::~Ticker() {
    stop();
}

void Ticker::stop() noexcept {
    state_->stopped = true;
    state_->wake.set();
}

void Ticker::Waiter::recheck() const noexcept {
    state_->wake.set();
}

bool Ticker::Waiter::wait() {
    State& s = *state_;
    for (;;) {
        if (s.stopped) {
            s.wake.set(); // for the next waiter
            return false;
        }
        TickSchedule::Clock::time_point due;
        TickSchedule::Clock::time_point now;
        {
            const std::unique_lock lock(s.scheduleLock);
            now = s.clock();
            if (s.schedule.take(now)) {
                return true;
            }
            due = s.schedule.nextDue();
        }
        // A wake (recheck, stop, or one left over from an earlier recheck) only makes the
        // loop look again: it is no tick.
        (void)s.wake.waitUntil(TickSchedule::Clock::now() + (due - now));
    }
}

} // namespace velmora
