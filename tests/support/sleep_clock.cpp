#include "sleep_clock.h"

#include "ticker_inspect.h"

#include <atomic>

namespace velmora::test {

namespace {

std::atomic<std::chrono::milliseconds::rep> asleepMs{0};

TickSchedule::Clock::time_point asleepNow() noexcept {
    return TickSchedule::Clock::now() + std::chrono::milliseconds(asleepMs.load());
}

} // namespace

SleepClock::SleepClock() noexcept {
    asleepMs = 0;
    ticker::inspect::useClock(&asleepNow);
}

SleepClock::~SleepClock() {
    ticker::inspect::useClock(nullptr);
    asleepMs = 0;
}

void SleepClock::sleep(std::chrono::milliseconds d) noexcept {
    asleepMs += d.count();
}

} // namespace velmora::test
