// A look inside the stack guard's drawing, for its tests: where this process's guard came
// from. The program itself does not use it.
#pragma once

namespace velmora::stack_guard::inspect {

enum class Source {
    initial,         // not drawn: the value the guard starts with
    systemGenerator, // the system's cryptographically secure generator (BCryptGenRandom)
    mix,             // the fallback where that generator cannot be had
};

[[nodiscard]] Source source() noexcept;

} // namespace velmora::stack_guard::inspect
