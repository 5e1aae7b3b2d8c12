/*
 * Turns the text of an IPv4 or IPv6 address into its bytes in network order, or nullopt when any
 * part of it is malformed. Both parsers consume the view from the left, one part per round, and
 * accept only if the whole text is used up. The IPv6 parser collects groups as they are written,
 * notes where "::" stood, and spreads them over eight places only at the end; a dotted tail goes
 * through the IPv4 parser.
 */
#include "ip_literal.h"

#include <charconv>

namespace velmora::ip {

std::optional<V4> parseIPv4(std::string_view s) noexcept {
    V4 out{};
    for (int i = 0; i < 4; ++i) {
        const auto dot = s.find('.');
        // A dot must follow each of the first three parts and none the fourth: "1.2.3" fails at i
        // = 2, "1.2.3.4.5" at i = 3.
        if ((i < 3) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto part = s.substr(0, dot);
        unsigned v = 0;
        const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars stops quietly at the first foreign character, so "1a" is caught only by
        // comparing p with the part's end.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            ec != std::errc{} || p != part.data() + part.size() || v > 255) {
            return std::nullopt;
        }
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
        s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    }
    return out;
}

std::optional<V6> parseIPv6(std::string_view s) noexcept {
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1; // index of "::"
    if (s.starts_with("::")) {
        gap = 0;
        s.remove_prefix(2);
    }
    while (!s.empty()) {
        const auto colon = s.find(':');
        const auto part = s.substr(0, colon);
        if (part.find('.') != std::string_view::npos) {
            // An IPv4 tail ("::ffff:10.0.0.1") takes the last two groups.
            const auto v4 = parseIPv4(part);
            if (!v4 || colon != std::string_view::npos || count > 6) {
                return std::nullopt;
            }
            groups[static_cast<std::size_t>(count++)] =
                static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[static_cast<std::size_t>(count++)] =
                static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            s = {};
            break;
        }
        unsigned v = 0;
        // An empty part here is a stray colon, as in ":1" or ":::".
        if (part.empty() || part.size() > 4 || count >= 8) {
            return std::nullopt;
        }
        const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
        if (ec != std::errc{} || p != part.data() + part.size()) {
            return std::nullopt;
        }
        groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v);
        if (colon == std::string_view::npos) {
            s = {};
        } else if (s.substr(colon).starts_with("::")) {
            if (gap >= 0) {
                return std::nullopt;
            }
            // The groups read so far stand before the gap; "1::" may end here, since the loop
            // accepts an empty rest.
            gap = count;
            s.remove_prefix(colon + 2);
        } else {
            s.remove_prefix(colon + 1);
            if (s.empty()) {
                return std::nullopt; // a trailing single ':'
            }
        }
    }
    if (gap < 0 && count != 8) {
        return std::nullopt;
    }
    // "::" must stand for at least one zero group.
    if (gap >= 0 && count > 7) {
        return std::nullopt;
    }
    std::array<std::uint16_t, 8> full{};
    const int tail = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count; ++i) {
        // Groups after the gap are pushed to the end: "1::2:3" has count 3, gap 1 and tail 2, so
        // its groups land at 0, 6 and 7.
        const int at = (gap < 0 || i < gap) ? i : 8 - tail + (i - gap);
        full[static_cast<std::size_t>(at)] = groups[static_cast<std::size_t>(i)];
    }
    V6 out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
    }
    return out;
}

} // namespace velmora::ip
