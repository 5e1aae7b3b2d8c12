// System DLLs loaded by their full System32 path, as a Windows 7 without
// SetDefaultDllDirectories loads them: the system's own copy, or nothing.
#include "dll_binding_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace velmora::test {
namespace {

std::wstring lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towlower(c); });
    return s;
}

std::wstring moduleFile(HMODULE module) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(module, buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

TEST(DllBinding, ByFullPathLoadsTheSystemsCopyOrNothing) {
    const struct {
        const char* label;
        std::wstring name;
        bool loads;
    } cases[] = {
        {"winhttp.dll", L"winhttp.dll", true},
        {"bcrypt.dll", L"bcrypt.dll", true},
        {"a missing DLL", L"no-such-library.dll", false},
        {"a path longer than MAX_PATH", std::wstring(MAX_PATH, L'a') + L".dll", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const HMODULE module = win::systemLibraryByPath(c.name.c_str());
        EXPECT_EQ(module != nullptr, c.loads);
        if (module != nullptr) {
            EXPECT_EQ(lower(moduleFile(module)), lower(systemFolder() + L"\\" + c.name));
        }
    }
}

} // namespace
} // namespace velmora::test
