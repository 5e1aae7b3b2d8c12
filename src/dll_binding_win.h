// Functions of system DLLs, found at run time by the DLL's name and the function's name.
// A loaded DLL is never unloaded.
//
// Every DLL comes from System32: the process restricts its search there before anything
// else (searchSystem32Only), so a DLL loaded by name, by the program or by Windows' own
// libraries, is never taken from the program's folder or the current one.
#pragma once

#include <windows.h>

#include <cwchar>

namespace velmora::win {

// Whether `Fn` is a pointer to a WINAPI function. Every function bound here is a Windows
// API function, and WINAPI is its calling convention: on x86 (stdcall, the callee pops
// the arguments) a pointer declared without it compiles but unbalances the stack at the
// first call; on x64 there is one convention and this always holds.
template <class Fn>
inline constexpr bool isWinapiPointer = false;
template <class R, class... Args>
inline constexpr bool isWinapiPointer<R(WINAPI*)(Args...)> = true;

// The function `name` of a loaded DLL, cast to the function type `Fn`; null when the
// module is null or has no such function.
template <class Fn>
[[nodiscard]] Fn exported(HMODULE module, const char* name) noexcept {
    static_assert(isWinapiPointer<Fn>, "a function bound at run time is declared WINAPI");
    const FARPROC proc = module != nullptr ? ::GetProcAddress(module, name) : nullptr;
    // void(*)() is the one function type that converts to any other without a warning
    // about incompatible function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// Restricts the DLL search of the whole process to System32. Called first thing in the
// process, before anything could load a DLL (the stack guard's constructor, before
// main). SetDefaultDllDirectories is looked up at run time (kernel32 is loaded in every
// process and always comes from System32): a Windows 7 without it (before KB2533623)
// gets the current folder removed from the search instead, and systemLibrary loads by
// full path there; what Windows' own DLLs load by name on such a system still follows
// the standard search, the program's folder first.
//
// The restriction holds for the whole process, Windows' own DLLs included. The price: a
// shell extension that the shell brings into the process (for "explore", say) and that
// loads a helper of its own by bare name from its own folder does not find it, and that
// extension's part of the request fails. Taken, since the alternative is a search that
// takes any DLL lying beside the program.
inline void searchSystem32Only() noexcept {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDefault = exported<SetDefaultDllDirectoriesFn>(
        ::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories");
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return;
    }
    ::SetDllDirectoryW(L"");
}

// Loads a DLL from System32 by its full path, with the DLL's own imports then looked for
// in that folder first (LOAD_WITH_ALTERED_SEARCH_PATH) rather than in the program's.
// Null when it cannot be loaded or the path does not fit MAX_PATH. Allocates nothing, so
// that the stack guard's constructor may call it.
[[nodiscard]] inline HMODULE systemLibraryByPath(const wchar_t* name) noexcept {
    wchar_t path[MAX_PATH];
    const UINT folder = ::GetSystemDirectoryW(path, MAX_PATH);
    const std::size_t length = std::wcslen(name);
    if (folder == 0 || folder + 1 + length >= MAX_PATH) {
        return nullptr;
    }
    path[folder] = L'\\';
    std::wmemcpy(path + folder + 1, name, length + 1);
    return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Loads a DLL that is not a KnownDLL from System32 alone: with the System32-only search
// where the system has it, else (a Windows 7 without KB2533623) by its full path.
[[nodiscard]] inline HMODULE systemLibrary(const wchar_t* name) noexcept {
    if (const HMODULE m = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return m;
    }
    return systemLibraryByPath(name);
}

// Loads the DLL and looks the function up now: null when either cannot be found. The
// result is cast to the function type `Fn`, which must be declared WINAPI. The DLL is
// named bare, so it must be a KnownDLL (kernel32, user32, ole32, shell32, ...) or one
// loaded already (ntdll), which Windows takes from System32 whatever the search; any
// other goes through systemLibrary.
template <class Fn>
[[nodiscard]] Fn lookUp(const wchar_t* dll, const char* function) noexcept {
    return exported<Fn>(::LoadLibraryW(dll), function);
}

// How a binding finds its function: lookUp's steps, before the cast.
using Lookup = FARPROC (*)(const wchar_t* dll, const char* function) noexcept;
[[nodiscard]] inline FARPROC lookUpProc(const wchar_t* dll, const char* function) noexcept {
    return lookUp<FARPROC>(dll, function);
}

// The function, looked up with `lookup` on the first call and kept for the process's
// life; a failed lookup is kept too, and later calls' `lookup` is not used. The result
// is a function-local static: calls at the same moment wait for the one lookup and
// share it, and later calls read it without a lock. Until the first call the binding
// holds only the two names; nothing runs at exit, so a call still under way on another
// thread then touches nothing destroyed.
template <class Fn, const wchar_t* Dll, const char* Function>
[[nodiscard]] Fn bound(Lookup lookup = lookUpProc) noexcept {
    static_assert(isWinapiPointer<Fn>, "a function bound at run time is declared WINAPI");
    // As in exported: through void(*)(), which converts to any function type.
    static const Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(lookup(Dll, Function)));
    return fn;
}

} // namespace velmora::win
