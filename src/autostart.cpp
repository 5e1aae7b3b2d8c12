#include "autostart.h"

#include "handle_win.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Velmora";

Error systemError(LSTATUS status) {
    return Error{static_cast<std::uint32_t>(status),
                 "registry error " + std::to_string(static_cast<unsigned long>(status))};
}

// The full path of the running executable, at whatever length; on failure the
// system's status code.
Result<std::wstring> executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return Result<std::wstring>::failure(
                systemError(static_cast<LSTATUS>(::GetLastError())));
        }
        if (n < buffer.size()) {
            return Result<std::wstring>::success(std::wstring(buffer.data(), n));
        }
        if (buffer.size() >= 32768) {
            // Longer than any path the system can hold.
            return Result<std::wstring>::failure(systemError(ERROR_FILENAME_EXCED_RANGE));
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::optional<Error> setAutostart(bool enable) {
    win::unique_hkey key;
    const LSTATUS opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.put());
    if (opened != ERROR_SUCCESS) {
        return systemError(opened);
    }
    if (!enable) {
        const LSTATUS deleted = ::RegDeleteValueW(key.get(), kValueName);
        return deleted == ERROR_SUCCESS ? std::nullopt : std::optional<Error>(systemError(deleted));
    }
    auto path = executablePath();
    if (!path.ok()) {
        // Without its own path the program cannot name itself: write nothing.
        return path.error;
    }
    const std::wstring command = L"\"" + *path.value + L"\"";
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    const LSTATUS set = ::RegSetValueExW(key.get(), kValueName, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    return set == ERROR_SUCCESS ? std::nullopt : std::optional<Error>(systemError(set));
}

bool isAutostart() {
    win::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    std::vector<BYTE> data(512);
    for (;;) {
        DWORD type = REG_NONE;
        auto size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            ::RegQueryValueExW(key.get(), kValueName, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The value grew or is longer than offered: read it again at the size given.
            data.resize(std::max<std::size_t>(size, data.size() * 2));
            continue;
        }
        return status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
    }
}

} // namespace velmora
