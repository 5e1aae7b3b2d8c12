// A look inside the tickers, for their tests: the clock their schedules read. A test
// puts a clock of its own in its place to make time jump as a sleep makes it (ahead,
// while a wait's time-out does not count it). The program itself does not use it.
#pragma once

#include "ticker.h"

namespace velmora::ticker::inspect {

using Clock = TickSchedule::Clock::time_point (*)() noexcept;

// Makes every ticker's schedule read `clock` from now on (null: the steady clock
// again). Any thread.
void useClock(Clock clock) noexcept;

} // namespace velmora::ticker::inspect
