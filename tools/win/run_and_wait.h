// A command line started by a test helper and waited for.
#pragma once

#include <windows.h>

#include <cstdio>

// Runs `command` (changed in place, as CreateProcess may) with `token`, or with this
// process's own token when it is nullptr, and waits for it. Returns its exit status, or
// -1 when it cannot be started (and says so on stderr, after `who`).
inline long runAndWait(const char* who, HANDLE token, wchar_t* command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        token != nullptr ? ::CreateProcessAsUserW(token, nullptr, command, nullptr, nullptr, FALSE,
                                                  0, nullptr, nullptr, &startup, &process)
                         : ::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &process);
    if (!started) {
        std::fprintf(stderr, "%s: cannot start the command (%lu)\n", who, ::GetLastError());
        return -1;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return static_cast<long>(status);
}
