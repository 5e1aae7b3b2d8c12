// The program's stack protector, in a program built like it (stack_smash.exe beside the
// tests): an overrun stack buffer ends the process with the system's status for it, and
// the guard is drawn afresh in every process, from the system's generator.
#include "stack_guard_inspect.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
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

// From the system's generator, where Wine has it as Windows does, and a value of its own
// in each process: the low halves of a few processes' guards all differ.
TEST(StackGuard, IsDrawnAfreshInEachProcessFromTheSystemsGenerator) {
    const auto source = runProgram(siblingPath(L"stack_smash.exe"), 30s, L"source");
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(*source, static_cast<DWORD>(stack_guard::inspect::Source::systemGenerator));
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
