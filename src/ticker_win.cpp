// The ticker on Windows. The waits use a waitable timer with a relative due time,
// which runs on the system's interrupt time: changes of the wall clock do not move it.
// (The C++ library's condition_variable is no help here: with this tool chain it turns
// a steady deadline into a wall-clock one.) The schedule is kept on steady_clock, which
// is QueryPerformanceCounter here.
#include "ticker.h"

#include "handle_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmora {

struct Ticker::State {
    explicit State(std::chrono::milliseconds period)
        : stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          schedule(TickSchedule::Clock::now(), period) {}

    std::atomic<bool> stopped{false};
    win::unique_handle stopEvent; // wakes the waiters at stop (manual reset)
    std::mutex scheduleLock;
    TickSchedule schedule;
};

namespace {

// Waits until the stop event is set or `remaining` has passed.
void waitStopOr(HANDLE stopEvent, TickSchedule::Clock::duration remaining) {
    using Hundreds = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;
    const LONGLONG hundreds = std::max<LONGLONG>(1, std::chrono::ceil<Hundreds>(remaining).count());

    const win::unique_handle timer(
        ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_MODIFY_STATE | SYNCHRONIZE));
    LARGE_INTEGER due{};
    due.QuadPart = -hundreds; // negative: relative to now
    if (timer && ::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
        const HANDLE handles[2] = {stopEvent, timer.get()};
        const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (r != WAIT_FAILED) {
            return;
        }
    }
    // Without a timer: a wait's own time-out is relative too, in milliseconds.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    const DWORD timeout = static_cast<DWORD>(std::clamp<long long>(ms, 1, 0x7FFF'FFFF));
    if (stopEvent == nullptr || ::WaitForSingleObject(stopEvent, timeout) == WAIT_FAILED) {
        ::Sleep(timeout);
    }
}

} // namespace

Ticker::Ticker(std::chrono::milliseconds period) : state_(std::make_shared<State>(period)) {}

Ticker::~Ticker() {
    stop();
}

void Ticker::stop() noexcept {
    state_->stopped = true;
    if (state_->stopEvent) {
        ::SetEvent(state_->stopEvent.get());
    }
}

bool Ticker::Waiter::wait() {
    State& s = *state_;
    for (;;) {
        if (s.stopped) {
            return false;
        }
        TickSchedule::Clock::duration remaining{};
        {
            const std::lock_guard lock(s.scheduleLock);
            const auto now = TickSchedule::Clock::now();
            if (s.schedule.take(now)) {
                return true;
            }
            remaining = s.schedule.nextDue() - now;
        }
        waitStopOr(s.stopEvent.get(), remaining);
    }
}

void blockForever() noexcept {
    // A plain kernel wait: nothing of the C++ runtime is involved in a thread that the
    // process's exit will end.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

} // namespace velmora
