// run_uninstall.exe NAME [quiet|wizard]: runs the command of the current user's Uninstall
// entry NAME as a package manager does (its QuietUninstallString, or its UninstallString
// for "wizard"): the command line exactly as the entry holds it, started with
// CreateProcess, waited for. Prints the started process's exit status and exits with it;
// exits 255 when the entry or its command cannot be read or started, 254 on a wrong
// command line. For the installer tests.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "run_and_wait.h"

#include <cstdio>
#include <string>
#include <vector>

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2 || argc > 3 ||
        (argc == 3 && std::wstring(argv[2]) != L"quiet" && std::wstring(argv[2]) != L"wizard")) {
        std::fputs("usage: run_uninstall NAME [quiet|wizard]\n", stderr);
        return 254;
    }
    const std::wstring name = argv[1];
    const wchar_t* value = argc == 3 && std::wstring(argv[2]) == L"wizard"
                               ? L"UninstallString"
                               : L"QuietUninstallString";
    ::LocalFree(argv);

    HKEY entries = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0, KEY_READ,
                        &entries) != ERROR_SUCCESS) {
        std::fputs("run_uninstall: no Uninstall key\n", stderr);
        return 255;
    }
    DWORD bytes = 0;
    if (::RegGetValueW(entries, name.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
        std::fputs("run_uninstall: no such Uninstall entry or command\n", stderr);
        return 255;
    }
    std::vector<wchar_t> command(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(command.size() * sizeof(wchar_t));
    const LONG read = ::RegGetValueW(entries, name.c_str(), value, RRF_RT_REG_SZ, nullptr,
                                     command.data(), &bytes);
    ::RegCloseKey(entries);
    if (read != ERROR_SUCCESS) {
        std::fputs("run_uninstall: cannot read the command\n", stderr);
        return 255;
    }
    const long status = runAndWait("run_uninstall", nullptr, command.data());
    if (status < 0) {
        return 255;
    }
    std::printf("%ld\n", status);
    return static_cast<int>(status);
}
