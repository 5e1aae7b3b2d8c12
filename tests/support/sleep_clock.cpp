/*
 * Adds the slept milliseconds, an atomic counter shared with the clocks handed out, to the reading
 * of the schedule's own clock.
 */
#include "sleep_clock.h"

namespace velmora::test {

SleepClock::SleepClock()
    : asleepMs_(std::make_shared<std::atomic<std::chrono::milliseconds::rep>>(0)) {}

TickClock SleepClock::tickClock() const {
    // Capturing the shared_ptr by value keeps the counter alive with the clock.
    return [asleep = asleepMs_] {
        return TickSchedule::Clock::now() + std::chrono::milliseconds(asleep->load());
    };
}

void SleepClock::sleep(std::chrono::milliseconds d) noexcept {
    *asleepMs_ += d.count();
}

} // namespace velmora::test
