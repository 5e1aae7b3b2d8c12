// The periodic timer of the periodic updates. Its period is measured on a clock that
// changes of the wall-clock time do not move (it waits with steady_wait.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace velmora {

// When ticks fall due: at every whole multiple of the period after the start. It keeps
// at most one due tick: taking a tick drops every later one that has also fallen due,
// and missed ticks are not made up.
class TickSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    TickSchedule(Clock::time_point start, Clock::duration period) noexcept;

    // The moment the next tick that has not been taken or dropped falls due.
    [[nodiscard]] Clock::time_point nextDue() const noexcept;
    // Takes the tick that is due at `now`, if there is one.
    [[nodiscard]] bool take(Clock::time_point now) noexcept;

  private:
    Clock::time_point start_;
    Clock::duration period_;
    std::int64_t next_ = 1; // the multiple of the period at which the next tick falls due
};

// A ticker: the first tick falls due one period after construction. stop() ends it
// for good, also for a thread that is waiting at that moment. Its schedule reads the
// steady clock through ticker_inspect.h's seam, which only tests replace.
class Ticker {
  public:
    struct State;

    // A waiting end of the ticker that stays usable when the Ticker itself is gone; it
    // then reports the ticker as stopped.
    class Waiter {
      public:
        // Blocks until the next tick falls due and takes it (true), or until the ticker
        // is stopped (false, at once once it is stopped).
        [[nodiscard]] bool wait();

        // Makes a blocked wait look at the schedule again now: it takes a tick that has
        // fallen due meanwhile and otherwise waits on. For the system's resume from
        // sleep: on Windows the wait's time-outs do not count the time asleep, while its
        // clock does. Any thread; nothing happens when nobody waits.
        void recheck() const noexcept;

      private:
        friend class Ticker;
        explicit Waiter(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    explicit Ticker(std::chrono::milliseconds period);
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    ~Ticker(); // stops the ticker

    [[nodiscard]] Waiter waiter() const { return Waiter(state_); }
    [[nodiscard]] bool wait() { return waiter().wait(); }
    void stop() noexcept;

  private:
    std::shared_ptr<State> state_;
};

// Blocks the calling thread until the process ends: where a stopped ticker's waiting
// task goes, since no tick will come for it again.
[[noreturn]] void blockForever() noexcept;

} // namespace velmora
