#include "proxy_env.h"

#include "fs.h"
#include "ip_literal.h"
#include "text.h"
#include "web_address.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace velmora::proxy {

namespace {

using Bytes = ip::V6;

struct Ip {
    Bytes bytes{};
    bool v6 = false;
};

// The length of a CIDR prefix: 0..128 in decimal digits.
std::optional<int> prefixBits(std::string_view s) noexcept {
    if (s.empty() || s.size() > 3 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int v = 0;
    for (const char c : s) {
        v = v * 10 + (c - '0');
    }
    return v <= 128 ? std::optional<int>(v) : std::nullopt;
}

std::optional<Ip> parseIp(std::string_view s) {
    if (s.starts_with("[") && s.ends_with("]")) {
        s = s.substr(1, s.size() - 2);
    }
    if (const auto v4 = ip::parseIPv4(s)) {
        Ip ip;
        std::copy(v4->begin(), v4->end(), ip.bytes.begin());
        return ip;
    }
    if (s.find(':') != std::string_view::npos) {
        if (const auto v6 = ip::parseIPv6(s)) {
            return Ip{*v6, true};
        }
    }
    return std::nullopt;
}

bool samePrefix(const Ip& a, const Ip& b, int bits) noexcept {
    if (a.v6 != b.v6) {
        return false;
    }
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const int mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) {
            return false;
        }
    }
    return true;
}

int percentValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = text::asciiLower(c);
    return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && percentValue(s[i + 1]) >= 0 &&
            percentValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(percentValue(s[i + 1]) * 16 + percentValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Splits "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 literal.
struct HostPort {
    std::string_view host;
    std::optional<std::string_view> port;
};

HostPort splitHostPort(std::string_view s) {
    if (s.starts_with("[")) {
        const auto close = s.find(']');
        if (close == std::string_view::npos) {
            return {s, std::nullopt};
        }
        const auto rest = s.substr(close + 1);
        if (rest.starts_with(":")) {
            return {s.substr(1, close - 1), rest.substr(1)};
        }
        return {s.substr(1, close - 1), std::nullopt};
    }
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) {
        return {s, std::nullopt}; // a name, or a bare IPv6 literal
    }
    return {s.substr(0, colon), s.substr(colon + 1)};
}

bool entryMatches(std::string_view entry, std::string_view host, const std::optional<Ip>& hostIp,
                  int port) {
    // The CIDR suffix comes first: "fd00::/8" must not be read as host and port.
    std::optional<int> bits;
    std::string_view hostPart = entry;
    std::optional<std::string_view> portPart;
    const auto slash = entry.find('/');
    if (slash != std::string_view::npos) {
        const auto hp = splitHostPort(entry.substr(slash + 1));
        bits = prefixBits(hp.host);
        if (!bits) {
            return false;
        }
        hostPart = entry.substr(0, slash);
        portPart = hp.port;
    } else {
        const auto hp = splitHostPort(entry);
        hostPart = hp.host;
        portPart = hp.port;
    }
    if (portPart) {
        const auto p = web::parsePort(*portPart);
        if (!p || *p != port) {
            return false;
        }
    }
    if (const auto ip = parseIp(hostPart)) {
        if (!hostIp) {
            return false;
        }
        const int width = ip->v6 ? 128 : 32;
        const int use = bits ? *bits : width;
        return use <= width && samePrefix(*ip, *hostIp, use);
    }
    if (bits) {
        return false; // a range needs an address
    }
    std::string name = text::asciiLower(hostPart);
    if (name.starts_with("*.")) {
        name.erase(0, 2);
    } else if (name.starts_with(".")) {
        name.erase(0, 1);
    }
    while (name.ends_with(".")) {
        name.pop_back();
    }
    if (name.empty() || hostIp) {
        return false;
    }
    return host == name || (host.size() > name.size() && host.ends_with(name) &&
                            host[host.size() - name.size() - 1] == '.');
}

} // namespace

Result<Proxy> parseProxy(std::string_view value) {
    value = text::trimSpace(value);
    const auto fail = [](const char* why) { return Result<Proxy>::failure(Error{0, why}); };
    const auto sep = value.find("://");
    if (sep != std::string_view::npos) {
        if (text::asciiLower(value.substr(0, sep)) != "http") {
            return fail("unsupported proxy scheme");
        }
        value.remove_prefix(sep + 3);
    }
    value = value.substr(0, value.find_first_of("/?#"));
    Proxy p;
    const auto at = value.rfind('@');
    if (at != std::string_view::npos) {
        const auto info = value.substr(0, at);
        const auto colon = info.find(':');
        p.user = percentDecoded(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            p.password = percentDecoded(info.substr(colon + 1));
        }
        value.remove_prefix(at + 1);
    }
    const auto hp = splitHostPort(value);
    if (hp.host.empty()) {
        return fail("proxy without a host");
    }
    p.host = text::asciiLower(hp.host);
    p.port = web::defaultPort("http");
    if (hp.port && !hp.port->empty()) {
        const auto port = web::parsePort(*hp.port);
        if (!port) {
            return fail("invalid proxy port");
        }
        p.port = *port;
    }
    const bool v6 = p.host.find(':') != std::string::npos;
    if (v6 ? !ip::parseIPv6(p.host) : !web::validHostName(p.host)) {
        return fail("invalid proxy host");
    }
    return Result<Proxy>::success(std::move(p));
}

bool bypassesProxy(std::string_view noProxy, std::string_view host, int port) {
    std::string h = text::asciiLower(host);
    if (h.starts_with("[") && h.ends_with("]")) {
        h = h.substr(1, h.size() - 2);
    }
    while (h.ends_with(".")) {
        h.pop_back();
    }
    const auto hostIp = parseIp(h);
    while (!noProxy.empty()) {
        const auto comma = noProxy.find(',');
        const auto entry = text::trimSpace(noProxy.substr(0, comma));
        noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        if (!entry.empty() && entryMatches(entry, h, hostIp, port)) {
            return true;
        }
    }
    return false;
}

Variables fromEnvironment() {
    const auto either = [](const char* upper, const char* lower) {
        std::string v = fs::getEnv(upper);
        return v.empty() ? fs::getEnv(lower) : v;
    };
    return Variables{either("HTTPS_PROXY", "https_proxy"), either("NO_PROXY", "no_proxy")};
}

Route routeFor(const Variables& variables, std::string_view host, int port) {
    Route r;
    if (text::trimSpace(variables.httpsProxy).empty() ||
        bypassesProxy(variables.noProxy, host, port)) {
        return r;
    }
    auto parsed = parseProxy(variables.httpsProxy);
    if (!parsed.ok()) {
        r.via = Route::Via::unusableProxy;
        return r;
    }
    r.via = Route::Via::proxy;
    r.proxy = std::move(*parsed.value);
    return r;
}

} // namespace velmora::proxy
