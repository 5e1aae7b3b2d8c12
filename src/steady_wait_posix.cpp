// Waits and the time of day natively. The steady wait (steady_wait.h): a condition
// variable, which libstdc++ waits on CLOCK_MONOTONIC here (pthread_cond_clockwait).
// blockForever (ticker.h), on the stopped periodic task's thread. localNow
// (update_result.h), the local wall-clock time.
#include "steady_wait.h"

#include "ticker.h"
#include "update_result.h"

#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

namespace velmora {

struct SteadyEvent::State {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    bool manual = false;
};

SteadyEvent::SteadyEvent(Reset reset) noexcept : state_(new (std::nothrow) State) {
    if (state_ != nullptr) {
        state_->manual = reset == Reset::manual;
    }
}

SteadyEvent::~SteadyEvent() {
    delete state_;
}

void SteadyEvent::set() noexcept {
    if (state_ == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(state_->m);
        state_->set = true;
    }
    state_->cv.notify_all();
}

bool SteadyEvent::waitUntil(Clock::time_point deadline) noexcept {
    if (state_ == nullptr) {
        std::this_thread::sleep_until(deadline);
        return false;
    }
    std::unique_lock lock(state_->m);
    if (!state_->cv.wait_until(lock, deadline, [this] { return state_->set; })) {
        return false;
    }
    if (!state_->manual) {
        state_->set = false;
    }
    return true;
}

void blockForever() noexcept {
    for (;;) {
        ::pause();
    }
}

LocalTime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    return LocalTime{t.tm_hour, t.tm_min, t.tm_sec};
}

} // namespace velmora
