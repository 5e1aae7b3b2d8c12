// Text helpers shared by every unit: the program's text is UTF-8; UTF-16 exists only
// at the Windows calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::text {

// Removes white space from both ends, as Unicode's White_Space property defines it
// (tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Characters are decoded from UTF-8; a byte that is
// not part of valid UTF-8 is not white space, and neither is U+FEFF.
[[nodiscard]] std::string_view trimSpace(std::string_view s) noexcept;

// UTF-8 to UTF-16, character by character: code points above U+FFFF become surrogate
// pairs, and each byte that is not part of valid UTF-8 becomes U+FFFD. A text that
// holds a NUL byte anywhere cannot be converted and gives nullopt. The result carries
// no terminator of its own; `c_str()` of the string provides it.
[[nodiscard]] std::optional<std::u16string> toUtf16(std::string_view utf8);

// ASCII letters lowered, every other byte kept (host names and schemes).
[[nodiscard]] char asciiLower(char c) noexcept;
[[nodiscard]] std::string asciiLower(std::string_view s);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string fromUtf16(std::u16string_view utf16);

} // namespace velmora::text
