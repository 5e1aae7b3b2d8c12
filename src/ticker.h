// The periodic timer of the periodic updates: TickSchedule (when ticks fall due), Ticker
// and its Waiter (the waits), blockForever. Its period is measured on a clock that
// changes of the wall-clock time do not move (it waits with steady_wait.h). The periodic
// task waits on it; any thread may stop it or ask a waiter to look again. The program's
// threads are described in docs/ARCHITECTURE.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// The clock a ticker's schedule reads: the program's is steadyNow. The ticker keeps a
// copy for as long as one of its waiters lives and calls it on the waiting threads. The
// waits' time-outs run on the steady clock whatever the schedule reads.
using TickClock = std::function<TickSchedule::Clock::time_point()>;

// The steady clock, as a TickClock.
[[nodiscard]] TickSchedule::Clock::time_point steadyNow() noexcept;

// A ticker: the first tick falls due one period after construction, on `clock`. stop()
// ends it for good, also for a thread that is waiting at that moment.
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

    Ticker(std::chrono::milliseconds period, TickClock clock);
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
