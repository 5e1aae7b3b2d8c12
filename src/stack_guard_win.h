// The two sources of the stack protector's guard, as stack_guard_win.cpp's constructor
// draws the process's guard from them before main(): the system's generator first, the
// mix where that cannot be had. Any thread may draw; drawing changes no guard. The
// program's start-up is described in docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>

namespace velmora::stack_guard {

// A value from the system's cryptographically secure generator (BCryptGenRandom of
// System32's bcrypt.dll), or 0 when it cannot be had.
[[nodiscard]] std::uintptr_t fromSystemGenerator() noexcept;

// The fallback: a value mixed from what the process knows of itself without loading
// anything (ids, time, counters, addresses). Much of it can be guessed.
[[nodiscard]] std::uintptr_t mixed() noexcept;

} // namespace velmora::stack_guard
