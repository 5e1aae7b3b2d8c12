// The UTF-16 side of the text helpers, for the units that make Windows calls.
#pragma once

#include "text.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// UTF-8 to a NUL-terminated UTF-16 string for a Windows call; nullopt when the text
// holds a NUL byte (see toUtf16).
[[nodiscard]] inline std::optional<std::wstring> wide(std::string_view utf8) {
    const auto u = toUtf16(utf8);
    if (!u) {
        return std::nullopt;
    }
    return std::wstring(u->begin(), u->end());
}

// The pointer a Windows call takes: the converted text, or null when it could not be
// converted. Valid while `w` lives.
[[nodiscard]] inline const wchar_t* ptrOrNull(const std::optional<std::wstring>& w) noexcept {
    return w ? w->c_str() : nullptr;
}

// UTF-16 from a Windows call back to UTF-8.
[[nodiscard]] inline std::string narrow(std::wstring_view w) {
    return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

} // namespace velmora::text
