// The schedule and the ticker, over the program's steady wait (steady_wait.h): changes
// of the wall clock do not move the period.
#include "ticker.h"

#include "rwlock.h"
#include "steady_wait.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmora {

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
    explicit State(std::chrono::milliseconds period)
        : stopEvent(SteadyEvent::Reset::manual), schedule(TickSchedule::Clock::now(), period) {}

    std::atomic<bool> stopped{false};
    SteadyEvent stopEvent; // wakes every waiter at stop, and stays set
    RwLock scheduleLock;
    TickSchedule schedule;
};

Ticker::Ticker(std::chrono::milliseconds period) : state_(std::make_shared<State>(period)) {}

Ticker::~Ticker() {
    stop();
}

void Ticker::stop() noexcept {
    state_->stopped = true;
    state_->stopEvent.set();
}

bool Ticker::Waiter::wait() {
    State& s = *state_;
    for (;;) {
        if (s.stopped) {
            return false;
        }
        TickSchedule::Clock::time_point due;
        {
            const std::unique_lock lock(s.scheduleLock);
            if (s.schedule.take(TickSchedule::Clock::now())) {
                return true;
            }
            due = s.schedule.nextDue();
        }
        (void)s.stopEvent.waitUntil(due);
    }
}

} // namespace velmora
