#include "ticker.h"

#include <algorithm>

namespace velmora {

TickSchedule::TickSchedule(Clock::time_point start, Clock::duration period) noexcept
    : start_(start), period_(std::max(period, Clock::duration{1})) {}

TickSchedule::Clock::time_point TickSchedule::nextDue() const noexcept {
    return start_ + next_ * period_;
}

bool TickSchedule::take(Clock::time_point now) noexcept {
    if (now < nextDue()) {
        return false;
    }
    // The next tick is the first multiple of the period after now.
    next_ = (now - start_) / period_ + 1;
    return true;
}

} // namespace velmora
