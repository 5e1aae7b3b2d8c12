// The program's stack protector, in a program built like it (stack_smash.exe beside the
// tests): an overrun stack buffer ends the process with the system's status for it, and
// the guard is drawn afresh in every process, from the system's generator.
#include "stack_guard_win.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string_view>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// By the guard in the frame, and by a checked copy that sees the overrun coming.
TEST(StackGuard, AnOverrunStackBufferEndsTheProcessAsWindowsDoes) {
    for (const wchar_t* how : {L"smash", L"copy"}) {
        SCOPED_TRACE(how == std::wstring_view(L"smash") ? "smash" : "copy");
        const auto status = runProgram(siblingPath(L"stack_smash.exe"), 30s, how);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN));
    }
}

// Both sources the guard is drawn from give a value of their own at every draw; the
// system's generator gives one at all (0: it could not be had, the guard would be the
// mix), where Wine has it as Windows does.
TEST(StackGuard, EachSourceGivesAValueOfItsOwnAtEveryDraw) {
    const struct {
        const char* name;
        std::uintptr_t (*draw)() noexcept;
    } sources[] = {
        {"system generator", &stack_guard::fromSystemGenerator},
        {"mix", &stack_guard::mixed},
    };
    constexpr int kDraws = 6;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        std::set<std::uintptr_t> values;
        for (int i = 0; i < kDraws; ++i) {
            const std::uintptr_t value = s.draw();
            EXPECT_NE(value, 0u);
            values.insert(value);
            ::Sleep(2); // the mix reads the time and the counter
        }
        EXPECT_EQ(values.size(), static_cast<std::size_t>(kDraws));
    }
}

// A value of its own in each process, which the constructor put in place: the low halves
// of a few processes' guards all differ.
TEST(StackGuard, IsDrawnAfreshInEachProcess) {
    constexpr int kProcesses = 6;
    std::set<DWORD> guards;
    for (int i = 0; i < kProcesses; ++i) {
        const auto guard = runProgram(siblingPath(L"stack_smash.exe"), 30s, L"guard");
        ASSERT_TRUE(guard.has_value());
        EXPECT_NE(*guard, 0u);
        EXPECT_NE(*guard, 0x2DDFA232u) << "still the value it starts with";
        guards.insert(*guard);
    }
    EXPECT_EQ(guards.size(), static_cast<std::size_t>(kProcesses));
}

} // namespace
} // namespace velmora::test
