// Helpers for the tests of the desktop calls: the registry, sibling programs, wide text.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

// UTF-8 to UTF-16 for a test's own Windows calls (the texts hold no NUL).
[[nodiscard]] std::wstring widen(std::string_view utf8);

// This test program's full path, and the path of a program built beside it.
[[nodiscard]] std::wstring ownPath();
[[nodiscard]] std::wstring siblingPath(std::wstring_view fileName);

// A window's class name.
[[nodiscard]] std::wstring className(HWND w);
// The first visible top-level window of the thread with the class name (a message box
// "#32770", a popup menu "#32768"), or null.
[[nodiscard]] HWND findVisibleWindow(DWORD thread, std::wstring_view cls);

// Runs a program (with `arguments` after its name) and returns its exit status; nullopt
// when it cannot be started or does not end within the limit (it is then terminated).
[[nodiscard]] std::optional<DWORD> runProgram(const std::wstring& exe,
                                              std::chrono::milliseconds limit,
                                              std::wstring_view arguments = {});

// One registry value as stored: its type and its raw data.
struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RegValue&) const = default;
};

// A REG_SZ or REG_EXPAND_SZ value from a text, stored with its terminating NUL.
[[nodiscard]] RegValue stringValue(DWORD type, std::wstring_view text);

[[nodiscard]] bool keyExists(HKEY root, const std::wstring& path);
// The value (name empty: the key's default value); nullopt when it or the key is missing.
[[nodiscard]] std::optional<RegValue> readValue(HKEY root, const std::wstring& path,
                                                const std::wstring& name);
// Creates the key where needed and stores the value; false on failure.
[[nodiscard]] bool writeValue(HKEY root, const std::wstring& path, const std::wstring& name,
                              const RegValue& value);
// Every value of a key by name (an empty list for a missing key).
[[nodiscard]] std::vector<std::pair<std::wstring, RegValue>>
readAllValues(HKEY root, const std::wstring& path);

} // namespace velmora::test
