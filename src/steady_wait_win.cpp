// Waits and the time of day on Windows. The steady wait (steady_wait.h): a kernel event,
// waited for in slices whose relative time-outs the system counts on its interrupt time;
// after every wake the rest is computed again from steady_clock, so a wake that comes
// early never ends the wait. blockForever (ticker.h), on the stopped periodic task's
// thread. localNow (update_result.h), the local wall-clock time.
#include "steady_wait.h"

#include "handle_win.h"
#include "ticker.h"
#include "update_result.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace velmora {

struct SteadyEvent::State {
    win::unique_handle event;
};

SteadyEvent::SteadyEvent(Reset reset) noexcept : state_(new (std::nothrow) State) {
    if (state_ != nullptr) {
        state_->event.reset(::CreateEventW(nullptr, reset == Reset::manual, FALSE, nullptr));
    }
}

SteadyEvent::~SteadyEvent() {
    delete state_;
}

void SteadyEvent::set() noexcept {
    if (state_ != nullptr && state_->event) {
        ::SetEvent(state_->event.get());
    }
}

bool SteadyEvent::waitUntil(Clock::time_point deadline) noexcept {
    const HANDLE event = state_ != nullptr ? state_->event.get() : nullptr;
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return event != nullptr && ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        }
        // Whole milliseconds, rounded up so as not to wake just before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const auto timeout = static_cast<DWORD>(std::clamp<long long>(ms, 1, 0x7FFF'FFFF));
        if (event == nullptr) {
            ::Sleep(timeout); // no event could be made: only the time limit is left
            continue;
        }
        const DWORD r = ::WaitForSingleObject(event, timeout);
        if (r == WAIT_OBJECT_0) {
            return true;
        }
        if (r == WAIT_FAILED) {
            ::Sleep(timeout);
        }
    }
}

void blockForever() noexcept {
    // A plain kernel wait: nothing of the C++ runtime is involved in a thread that the
    // process's exit will end.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

LocalTime localNow() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return LocalTime{t.wHour, t.wMinute, t.wSecond};
}

} // namespace velmora
