// IP address literals as they stand in host names: a dotted quad, or an IPv6 address
// in its text forms (with "::" and an IPv4 tail), without brackets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::ip {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

// Four decimal parts of 0..255, without leading zeros.
[[nodiscard]] std::optional<V4> parseIPv4(std::string_view s) noexcept;

// Eight groups of one to four hex digits, or fewer around one "::"; the last two groups
// may be written as a dotted quad.
[[nodiscard]] std::optional<V6> parseIPv6(std::string_view s) noexcept;

} // namespace velmora::ip
