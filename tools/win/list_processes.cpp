// list_processes.exe: prints one line per running process of this session, its id and the
// full path of its executable as the system knows it (QueryFullProcessImageNameW), split
// by a tab, in UTF-8: which program a process runs, whatever its command line says. A
// process whose image cannot be asked for prints its id and an empty path. For the
// installer tests; exits 0, or 1 when the process list cannot be had.
#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text, DWORD length) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                              nullptr);
    }
    return out;
}

std::string imagePath(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return {};
    }
    wchar_t path[32768];
    DWORD length = static_cast<DWORD>(sizeof path / sizeof path[0]);
    std::string out;
    if (::QueryFullProcessImageNameW(process, 0, path, &length)) {
        out = utf8(path, length);
    }
    ::CloseHandle(process);
    return out;
}

} // namespace

int main() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "list_processes: no process list (%lu)\n", ::GetLastError());
        return 1;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        std::printf("%lu\t%s\n", entry.th32ProcessID, imagePath(entry.th32ProcessID).c_str());
    }
    ::CloseHandle(snapshot);
    return 0;
}
