// The stack protector's run time for the Windows build, in place of the tool chain's
// libssp: the guard value that protected functions place in their frames, and what ends
// the process when a frame's copy no longer matches it or a checked copy would overrun.
//
// libssp draws its guard from CryptGenRandom in a static constructor, which loads DLLs
// (with their own imports) before main() could restrict the DLL search to System32, so
// that a DLL planted beside the program was loaded. Here the one constructor first
// restricts the search of the whole process to System32 (searchSystem32Only), and only
// then draws the guard from the system's cryptographically secure generator: BCryptGenRandom
// of System32's bcrypt.dll, which the process loads for its first exchange anyway (TLS).
// Where that cannot be had, the guard is mixed from the process's and thread's ids, the
// time, the performance counter and the addresses that address-space layout
// randomisation chose, as Windows' own compilers derive their stack cookie; much of that
// can be guessed, so it is the fallback only. Defining these symbols here keeps libssp's
// own definitions (and its constructor) out of the program; the checked copies of
// _FORTIFY_SOURCE, where a compiled call needs one, still come from libssp and end
// through __chk_fail below.
//
// The constructor runs once, on the process's first thread, before main(); the failure
// handlers run on whichever thread finds the overrun. Its place in the program's start:
// docs/ARCHITECTURE.md.
#include "stack_guard_win.h"

#include "dll_binding_win.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdint>

extern "C" {

// Non-zero before the constructor runs too, so that no frame is ever guarded by zero.
std::uintptr_t __stack_chk_guard = static_cast<std::uintptr_t>(0x2B992DDFA232ULL);

// The status Windows gives a process ended for an overrun stack buffer.
[[noreturn]] void __stack_chk_fail() {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    __builtin_unreachable();
}

// A checked copy (_FORTIFY_SOURCE) that would write past its destination.
[[noreturn]] void __chk_fail() {
    __stack_chk_fail();
}

} // extern "C"

namespace velmora::stack_guard {

std::uintptr_t fromSystemGenerator() noexcept {
    using GenRandomFn = decltype(&::BCryptGenRandom);
    const auto genRandom =
        win::exported<GenRandomFn>(win::systemLibrary(L"bcrypt.dll"), "BCryptGenRandom");
    std::uintptr_t guard = 0;
    if (genRandom == nullptr ||
        !BCRYPT_SUCCESS(genRandom(nullptr, reinterpret_cast<PUCHAR>(&guard), sizeof guard,
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return 0;
    }
    return guard;
}

std::uintptr_t mixed() noexcept {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter{};
    (void)::QueryPerformanceCounter(&counter);
    std::uint64_t entropy =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    entropy ^= static_cast<std::uint64_t>(counter.QuadPart);
    entropy ^= static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32;
    entropy ^= ::GetCurrentThreadId();
    entropy ^= ::GetTickCount64() << 16;
    entropy ^= reinterpret_cast<std::uintptr_t>(&now);
    entropy ^= reinterpret_cast<std::uintptr_t>(&__stack_chk_guard) << 8;
    // A 64-bit finaliser, so that every input bit moves every output bit.
    entropy ^= entropy >> 33;
    entropy *= 0xFF51AFD7ED558CCDULL;
    entropy ^= entropy >> 33;
    entropy *= 0xC4CEB9FE1A85EC53ULL;
    entropy ^= entropy >> 33;
    // On x86 the guard is 32 bits: both halves count.
    return static_cast<std::uintptr_t>(
        sizeof(std::uintptr_t) < sizeof entropy ? entropy ^ (entropy >> 32) : entropy);
}

namespace {

// Runs before any other constructor and before main(), and is not itself guarded: it
// changes the guard, which a guarded frame open across the change would then fail. The
// functions it calls return before the change.
__attribute__((constructor(101), no_stack_protector)) void drawStackGuard() {
    win::searchSystem32Only();
    std::uintptr_t guard = fromSystemGenerator();
    if (guard == 0) {
        guard = mixed();
    }
    if (guard != 0) {
        __stack_chk_guard = guard;
    }
}

} // namespace

} // namespace velmora::stack_guard
