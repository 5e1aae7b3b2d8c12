// verify_trust.exe FILE: asks Windows whether the Authenticode signature of FILE is good
// (WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface, no
// revocation check) and prints its answer as eight hex digits, e.g. 00000000 for a good
// signature, 800b0100 (TRUST_E_NOSIGNATURE) or 80096010 (TRUST_E_BAD_DIGEST). For the
// signing tests; exits 0 once it has an answer, 2 on a wrong command line.
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <string>

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fputs("usage: verify_trust FILE\n", stderr);
        return 2;
    }
    const std::wstring path = argv[1];
    ::LocalFree(argv);

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG answer = ::WinVerifyTrust(nullptr, &action, &data);
    // The verification's state is released on every path.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)::WinVerifyTrust(nullptr, &action, &data);
    std::printf("%08lx\n", static_cast<unsigned long>(answer));
    return 0;
}
