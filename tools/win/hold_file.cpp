// hold_file.exe FILE SECONDS: opens FILE for reading and shares it for reading only, as an
// antivirus scan or a backup tool does, so that no other program can write, replace,
// rename or delete it; prints "held" once it holds it, keeps it for SECONDS and then lets
// it go. For the installer tests; exits 0 after holding the file, 1 when it cannot open
// it, 2 on a wrong command line.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        std::fputs("usage: hold_file FILE SECONDS\n", stderr);
        return 2;
    }
    const unsigned long seconds = std::wcstoul(argv[2], nullptr, 10);
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(argv);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file (%lu)\n", ::GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    ::Sleep(seconds * 1000);
    ::CloseHandle(file);
    return 0;
}
