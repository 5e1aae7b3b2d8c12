// Functions of system DLLs, found at run time by the DLL's name and the function's name.
// A loaded DLL is never unloaded.
#pragma once

#include <windows.h>

#include <atomic>

namespace velmora::win {

// Whether `Fn` is a pointer to a WINAPI function. Every function bound here is a Windows
// API function, and WINAPI is its calling convention: on x86 (stdcall, the callee pops
// the arguments) a pointer declared without it compiles but unbalances the stack at the
// first call; on x64 there is one convention and this always holds.
template <class Fn>
inline constexpr bool isWinapiPointer = false;
template <class R, class... Args>
inline constexpr bool isWinapiPointer<R(WINAPI*)(Args...)> = true;

// Loads the DLL and looks the function up now: null when either cannot be found. The
// result is cast to the function type `Fn`, which must be declared WINAPI.
template <class Fn>
[[nodiscard]] Fn lookUp(const wchar_t* dll, const char* function) noexcept {
    static_assert(isWinapiPointer<Fn>, "a function bound at run time is declared WINAPI");
    const HMODULE module = ::LoadLibraryW(dll);
    const FARPROC proc = module != nullptr ? ::GetProcAddress(module, function) : nullptr;
    // void(*)() is the one function type that converts to any other without a warning
    // about incompatible function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// How many times the binding of `Function` in `Dll` below has looked it up: 0 before its
// first call, 1 ever after.
template <const wchar_t* Dll, const char* Function>
inline std::atomic<unsigned> lookupsOf{0};

// The function, looked up on the first call and kept for the process's life; a failed
// lookup is kept too. The result is a function-local static: calls at the same moment
// wait for the one lookup and share it, and later calls read it without a lock. Until
// the first call the binding holds only the two names; nothing runs at exit, so a call
// still under way on another thread then touches nothing destroyed.
template <class Fn, const wchar_t* Dll, const char* Function>
[[nodiscard]] Fn bound() noexcept {
    static const Fn fn = [] {
        lookupsOf<Dll, Function>.fetch_add(1, std::memory_order_relaxed);
        return lookUp<Fn>(Dll, Function);
    }();
    return fn;
}

} // namespace velmora::win
