// The steady wait natively: a condition variable, which libstdc++ waits on
// CLOCK_MONOTONIC here (pthread_cond_clockwait).
#include "steady_wait.h"

#include <condition_variable>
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

} // namespace velmora
