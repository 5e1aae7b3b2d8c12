// A clock for the tickers that a test moves ahead as a sleep of the machine does: a
// ticker made with tickClock() reads it for its schedule, while its waits' time-outs go
// on by the steady clock, as on Windows, where a wait's time-out does not count the time
// asleep. Any thread may read it or move it.
#pragma once

#include "ticker.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace velmora::test {

class SleepClock {
  public:
    SleepClock(); // not yet moved

    // The clock to hand a ticker: the steady clock, ahead by every sleep so far. It
    // stays usable when this SleepClock is gone.
    [[nodiscard]] TickClock tickClock() const;

    // From now on tickClock() reads `d` further ahead, and no blocked wait is woken by it.
    void sleep(std::chrono::milliseconds d) noexcept;

  private:
    std::shared_ptr<std::atomic<std::chrono::milliseconds::rep>> asleepMs_;
};

} // namespace velmora::test
