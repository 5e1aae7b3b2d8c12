// run_limited.exe COMMAND LINE: runs the command line with the limited token that is
// linked to this process's elevated one, as a user's own shell runs programs under UAC,
// and waits for it. For the installer tests, where every program starts elevated; exits
// with the command's status, 255 when it cannot be started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

int main() {
    // The rest of the command line after this program's own name, as it was given.
    const wchar_t* line = ::GetCommandLineW();
    const bool quoted = *line == L'"';
    line += quoted ? 1 : 0;
    while (*line != L'\0' && (quoted ? *line != L'"' : *line != L' ' && *line != L'\t')) {
        ++line;
    }
    line += (quoted && *line == L'"') ? 1 : 0;
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    std::vector<wchar_t> command(line, line + std::wcslen(line) + 1);

    HANDLE own = nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    HANDLE primary = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own) ||
        !::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) ||
        !::DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                            TokenPrimary, &primary)) {
        std::fprintf(stderr, "run_limited: no limited token (%lu)\n", ::GetLastError());
        return 255;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessAsUserW(primary, nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "run_limited: cannot start the command (%lu)\n", ::GetLastError());
        return 255;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 255;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(primary);
    ::CloseHandle(linked.LinkedToken);
    ::CloseHandle(own);
    return static_cast<int>(status);
}
