// The one way this program waits with a time limit: an event that another thread sets,
// waited for until a moment on steady_clock. Changes of the wall-clock time neither
// stretch nor shorten the wait.
//
// On Windows it is a kernel event waited for with relative time-outs, which run on
// the system's interrupt time, recomputed from steady_clock (QueryPerformanceCounter)
// after every wake (steady_wait_win.cpp). The C++ library's condition_variable is not
// used there: with this tool chain it turns a steady deadline into a wall-clock one,
// which the threads library turns back into a relative time-out, so its steadiness
// rests on two conversions that nobody promises.
// Natively it is a condition variable, which libstdc++ waits on CLOCK_MONOTONIC
// (steady_wait_posix.cpp).
#pragma once

#include <chrono>

namespace velmora {

class SteadyEvent {
  public:
    using Clock = std::chrono::steady_clock;

    // An automatic event lets one wait through per set() and is then clear again; a
    // manual one stays set for every wait to come.
    enum class Reset { automatic, manual };

    explicit SteadyEvent(Reset reset = Reset::automatic) noexcept;
    SteadyEvent(const SteadyEvent&) = delete;
    SteadyEvent& operator=(const SteadyEvent&) = delete;
    ~SteadyEvent();

    void set() noexcept;

    // Blocks until the event is set (true; an automatic one is cleared by this) or
    // until `deadline` has passed on steady_clock (false). A deadline in the past
    // only looks.
    [[nodiscard]] bool waitUntil(Clock::time_point deadline) noexcept;

  private:
    struct State; // per platform
    State* state_;
};

} // namespace velmora
