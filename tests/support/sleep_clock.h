// A clock for the tickers that a test moves ahead as a sleep of the machine does: the
// tickers' schedules read it (ticker_inspect.h) while their waits' time-outs go on by the
// steady clock, as on Windows, where a wait's time-out does not count the time asleep.
// One at a time; it is in place for its lifetime.
#pragma once

#include <chrono>

namespace velmora::test {

class SleepClock {
  public:
    SleepClock() noexcept; // puts the clock in place, not yet moved
    SleepClock(const SleepClock&) = delete;
    SleepClock& operator=(const SleepClock&) = delete;
    ~SleepClock(); // puts the steady clock back

    // From now on the tickers read their clock `d` further ahead, and no blocked wait
    // is woken by it.
    void sleep(std::chrono::milliseconds d) noexcept;
};

} // namespace velmora::test
