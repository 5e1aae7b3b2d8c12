/*
 * Wraps Win32 calls for tests, turning a failed call into an empty result, null, false or nullopt.
 * Registry reading is layered: readAllValues enumerates the names and fetches each value through
 * readValue. stringValue builds the same raw form that writeValue stores and readValue returns, so
 * the results can be compared with ==. siblingPath gives a path that runProgram can start. No
 * state is kept between calls, and each registry function opens the key anew.
 */
#include "win_support.h"

#include "handle_win.h"
#include "text_win.h"

#include <gtest/gtest.h>

namespace velmora::test {

std::wstring widen(std::string_view utf8) {
    auto w = text::wide(utf8);
    if (!w) {
        // ADD_FAILURE is not fatal: the test is marked as failed but goes on with an empty string.
        ADD_FAILURE() << "a test text holds a NUL byte";
        return {};
    }
    return *w;
}

std::wstring ownPath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The returned length leaves out the NUL; a failed call returns 0, which gives an empty path.
    buffer.resize(n);
    return buffer;
}

std::wstring siblingPath(std::wstring_view fileName) {
    std::wstring path = ownPath();
    // Keeps the backslash: in C:\t\a.exe the last one is at index 4, so 5 characters stay. Without
    // one, npos + 1 wraps to 0 and fileName stands alone.
    path.resize(path.find_last_of(L'\\') + 1);
    return path.append(fileName);
}

std::wstring className(HWND w) {
    wchar_t name[256] = {};
    const int n = ::GetClassNameW(w, name, 256);
    return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

HWND findVisibleWindow(DWORD thread, std::wstring_view cls) {
    // EnumThreadWindows makes its callbacks before it returns, so a pointer to this local can
    // travel through the LPARAM.
    struct Search {
        std::wstring_view cls;
        HWND found;
    } search{cls, nullptr};
    ::EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            if (::IsWindowVisible(w) && className(w) == s->cls) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<DWORD> runProgram(const std::wstring& exe, std::chrono::milliseconds limit,
                                std::wstring_view arguments) {
    // CreateProcessW may write to its command line, hence a separate buffer. The quotes keep a
    // path with spaces together as the program's first argument.
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) {
        commandLine += L" ";
        commandLine += arguments;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed with " << ::GetLastError();
        return std::nullopt;
    }
    const win::unique_handle process(info.hProcess);
    const win::unique_handle thread(info.hThread);
    // Running out of time records no test failure, unlike a failed start, so the caller has to
    // check for nullopt.
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        return std::nullopt;
    }
    DWORD status = 0;
    if (!::GetExitCodeProcess(process.get(), &status)) {
        return std::nullopt;
    }
    return status;
}

RegValue stringValue(DWORD type, std::wstring_view text) {
    RegValue v{type, {}};
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    v.data.assign(bytes, bytes + text.size() * sizeof(wchar_t));
    // Sizes are in bytes: "ab" gives 4 bytes of text and 2 for the NUL, 6 in all.
    v.data.insert(v.data.end(), sizeof(wchar_t), 0);
    return v;
}

bool keyExists(HKEY root, const std::wstring& path) {
    win::unique_hkey key;
    return ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::optional<RegValue> readValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    win::unique_hkey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD size = 0;
    RegValue v;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &v.type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    v.data.resize(size);
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &v.type, v.data.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    v.data.resize(size);
    return v;
}

bool writeValue(HKEY root, const std::wstring& path, const std::wstring& name,
                const RegValue& value) {
    win::unique_hkey key;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return ::RegSetValueExW(key.get(), name.c_str(), 0, value.type, value.data.data(),
                            static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
}

std::vector<std::pair<std::wstring, RegValue>> readAllValues(HKEY root, const std::wstring& path) {
    std::vector<std::pair<std::wstring, RegValue>> values;
    win::unique_hkey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD i = 0;; ++i) {
        std::wstring name(16384, L'\0');
        // The call overwrites this length with that of the name found, so it must start at the
        // full buffer size in each round.
        auto nameLength = static_cast<DWORD>(name.size());
        if (::RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, nullptr, nullptr,
                            nullptr) != ERROR_SUCCESS) {
            break;
        }
        name.resize(nameLength);
        // A value that can't be read is left out and the enumeration goes on.
        if (auto v = readValue(root, path, name)) {
            values.emplace_back(name, std::move(*v));
        }
    }
    return values;
}

} // namespace velmora::test
