// The ticker on a steady clock: libstdc++ waits on CLOCK_MONOTONIC here
// (pthread_cond_clockwait), which wall-clock changes do not move.
#include "ticker.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace velmora {

struct Ticker::State {
    explicit State(std::chrono::milliseconds period)
        : schedule(TickSchedule::Clock::now(), period) {}

    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    TickSchedule schedule;
};

Ticker::Ticker(std::chrono::milliseconds period) : state_(std::make_shared<State>(period)) {}

Ticker::~Ticker() {
    stop();
}

void Ticker::stop() noexcept {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->changed.notify_all();
}

bool Ticker::Waiter::wait() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.stopped) {
            return false;
        }
        if (s.schedule.take(TickSchedule::Clock::now())) {
            return true;
        }
        s.changed.wait_until(lock, s.schedule.nextDue());
    }
}

void blockForever() noexcept {
    for (;;) {
        ::pause();
    }
}

} // namespace velmora
