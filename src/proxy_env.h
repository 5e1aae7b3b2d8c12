// The proxy variables of the environment, as the usual tools read them:
// HTTPS_PROXY names the proxy, NO_PROXY the hosts reached directly.
#pragma once

#include "error.h"

#include <string>
#include <string_view>

namespace velmora::proxy {

struct Proxy {
    std::string host; // lower case; an IPv6 literal without brackets
    int port = 1080;  // the usual default when the value names none
    std::string user; // percent-decoded; empty when the value carries none
    std::string password;
};

// Reads a value such as "http://user:secret@proxy.example:3128", "proxy:8080" or
// "[::1]:3128". Only plain-HTTP proxies are supported: another scheme (https://,
// socks5://) is refused with an error rather than quietly ignored, and so is a value
// without a host or with a malformed port.
[[nodiscard]] Result<Proxy> parseProxy(std::string_view value);

// Whether `host` (lower or mixed case; an IPv6 literal with or without brackets) at
// `port` is to be reached directly according to a NO_PROXY value: a comma-separated
// list of "*" (every host), host names (matching the name and every name below it;
// a leading "." or "*." means the same), IPv4 and IPv6 addresses, and CIDR ranges
// ("10.0.0.0/8", "fd00::/8"), each optionally with ":port" ("[::1]:443" for IPv6).
// Host names are compared as names: nothing is resolved.
[[nodiscard]] bool bypassesProxy(std::string_view noProxy, std::string_view host, int port);

} // namespace velmora::proxy
