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

// The pieces that the proxy variables share with addresses:
// the scheme's port (443 for https, 80 otherwise),
[[nodiscard]] int defaultPort(std::string_view scheme) noexcept;
// a port written in decimal digits, 1..65535 (nullopt for anything else),
[[nodiscard]] std::optional<int> parsePort(std::string_view digits) noexcept;
// and a host name in lower case: letters, digits, '-', '_' and '.', no empty label (one
// final dot for the root is allowed).
[[nodiscard]] bool validHostName(std::string_view host) noexcept;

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
