// A DLL that does nothing but leave a mark when it is loaded: the end-to-end tests
// plant copies of it beside the program under the names of system DLLs. On being
// loaded it creates an empty file named after its own file name (say "winhttp.dll")
// in the folder that VELMORA_PLANTED_MARKS names, and lets the loading go on.
#include <windows.h>

#include <cwchar>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    wchar_t own[MAX_PATH];
    wchar_t mark[2 * MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(self, own, MAX_PATH);
    const DWORD m = ::GetEnvironmentVariableW(L"VELMORA_PLANTED_MARKS", mark, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || m == 0 || m >= MAX_PATH) {
        return TRUE;
    }
    const wchar_t* name = std::wcsrchr(own, L'\\');
    std::swprintf(mark + m, MAX_PATH, L"\\%ls", name != nullptr ? name + 1 : own);
    const HANDLE file = ::CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    return TRUE;
}
