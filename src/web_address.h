// Web addresses as the HTTPS client needs them: split into their parts, and the
// target of a redirect resolved against the address that answered with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::web {

struct Address {
    std::string scheme; // "https" or "http", lower case
    std::string host;   // lower case; an IPv6 literal without its brackets
    int port = 0;       // the explicit port, or the scheme's default
    std::string target; // path and query, never empty, starting with "/"; no fragment
};

// Splits an absolute http or https address. Refuses (nullopt) any other scheme, user
// information ("user@host"), an empty or malformed host, a port outside 1..65535, and
// any byte outside printable ASCII (control characters, spaces, bytes above 0x7E):
// such an address is never sent.
[[nodiscard]] std::optional<Address> parseAddress(std::string_view text);

// The absolute address named by a Location header (absolute, scheme-relative,
// absolute-path, or relative reference), resolved against `base`, with "." and ".."
// segments removed. nullopt when the result is not a valid address.
[[nodiscard]] std::optional<Address> resolveLocation(const Address& base,
                                                     std::string_view location);

// The address written out again: scheme://host[:port]target (the port only when it
// is not the scheme's default; an IPv6 host in brackets).
[[nodiscard]] std::string formatAddress(const Address& address);

} // namespace velmora::web
