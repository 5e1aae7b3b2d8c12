// run_limited.exe COMMAND LINE: runs the command line with the limited token that is
// linked to this process's elevated one, as a user's own shell runs programs under UAC,
// and waits for it. For the installer tests, where every program starts elevated; exits
// with the command's status, 255 when it cannot be started.
#include <windows.h>

#include "run_and_wait.h"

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
    const long status = runAndWait("run_limited", primary, command.data());
    ::CloseHandle(primary);
    ::CloseHandle(linked.LinkedToken);
    ::CloseHandle(own);
    return status < 0 ? 255 : static_cast<int>(status);
}
