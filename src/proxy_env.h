// The proxy variables of the environment, as the usual tools read them:
// HTTPS_PROXY names the proxy, NO_PROXY the hosts reached directly; and the choice,
// for one host, between a direct connection and the proxy.
#pragma once

#include "error.h"

#include <string>
#include <string_view>

namespace velmora::proxy {

struct Proxy {
    std::string host; // lower case; an IPv6 literal without brackets
    int port = 0;     // the value's port, or the scheme's (80) when it names none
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

// The two variables as this process sees them: HTTPS_PROXY (or https_proxy when that
// is unset or empty) and NO_PROXY (or no_proxy). Windows ignores the case of names.
struct Variables {
    std::string httpsProxy;
    std::string noProxy;
};
[[nodiscard]] Variables fromEnvironment();

// How to reach one host: directly, through the named proxy, or not at all because the
// proxy that would be used cannot be (a scheme other than http, a malformed value).
// NO_PROXY is judged first, so an unusable proxy never blocks a host it lists.
struct Route {
    enum class Via { direct, proxy, unusableProxy };
    Via via = Via::direct;
    Proxy proxy; // when via == proxy
};
[[nodiscard]] Route routeFor(const Variables& variables, std::string_view host, int port);

} // namespace velmora::proxy
