#include "autostart.h"

#include "handle_win.h"
#include "startup_mark.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace velmora {

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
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

// Whether a mark disables the program's start. A missing key or value, a value that
// cannot be read, or one of another type or size is no disabling mark.
bool markDisables() {
    win::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    // One byte more than the mark holds: a longer value does not fit and is no mark.
    std::array<BYTE, kStartupMarkSize + 1> data{};
    DWORD type = REG_NONE;
    auto size = static_cast<DWORD>(data.size());
    if (::RegQueryValueExW(key.get(), kValueName, nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    return startupMarkDisables(type, std::span<const std::uint8_t>(data.data(), size));
}

// Deletes the mark when it disables the program; any other value of that name is left
// as it is. No error when no disabling mark is left, also when it went meanwhile.
Status removeDisablingMark() {
    if (!markDisables()) {
        return Status::success();
    }
    return deleteStartupMark();
}

// Stores the quoted path of the running executable as the Run value.
Status writeRunValue(HKEY runKey) {
    auto path = executablePath();
    if (!path.ok()) {
        // Without its own path the program cannot name itself: write nothing.
        return *path.error;
    }
    const std::wstring command = L"\"" + *path.value + L"\"";
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    const LSTATUS set = ::RegSetValueExW(runKey, kValueName, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(command.c_str()), bytes);
    return set == ERROR_SUCCESS ? Status::success() : Status(systemError(set));
}

Status deleteRunValue(HKEY runKey) {
    const LSTATUS deleted = ::RegDeleteValueW(runKey, kValueName);
    return deleted == ERROR_SUCCESS ? Status::success() : Status(systemError(deleted));
}

bool runValueIsSet() {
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

} // namespace

Status deleteStartupMark() {
    win::unique_hkey key;
    const LSTATUS opened =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_SET_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) {
        return Status::success();
    }
    if (opened != ERROR_SUCCESS) {
        return systemError(opened);
    }
    const LSTATUS deleted = ::RegDeleteValueW(key.get(), kValueName);
    // Without the value Windows counts the start as approved.
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND
               ? Status::success()
               : Status(systemError(deleted));
}

Status setAutostart(bool enable) {
    Status changed;
    {
        win::unique_hkey key;
        const LSTATUS opened =
            ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, key.put());
        if (opened != ERROR_SUCCESS) {
            // No Run key, or no right to change it: nothing is touched.
            return systemError(opened);
        }
        changed = enable ? writeRunValue(key.get()) : deleteRunValue(key.get());
    }
    if (enable && !changed.ok()) {
        return changed;
    }
    // On: the value written counts only without a disabling mark. Off: a mark left
    // behind would hold back whatever writes the value next (an installer, a later
    // "on"), so it goes too, even when the Run value was already missing.
    auto removed = removeDisablingMark();
    return changed.ok() ? removed : changed;
}

bool isAutostart() {
    return runValueIsSet() && !markDisables();
}

} // namespace velmora
