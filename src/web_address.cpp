/*
 * Parses, resolves and writes out http and https addresses. parseAddress checks the bytes first,
 * then takes off the scheme, authority, port and target in turn, and gives nullopt at the first
 * part it cannot accept. resolveLocation turns each kind of reference into an absolute text and
 * hands it to parseAddress, so a redirect's target passes the same checks as a first address.
 * formatAddress is the way back, and also supplies the origin that relative references are
 * appended to.
 */
#include "web_address.h"

#include "ip_literal.h"
#include "text.h"

#include <algorithm>

namespace velmora::web {

namespace {

// An empty text passes, so resolveLocation tests for that itself, while parseAddress refuses it
// for want of a scheme.
bool printableAscii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7F;
    });
}

// The scheme of an absolute reference ("https:" ...), or empty for a relative one.
std::string_view schemeOf(std::string_view ref) noexcept {
    // The first character must be a letter; digits, '+', '-' and '.' count only after it. A '/',
    // '?' or '#' met before the colon ends the search, so "a/b:c" is relative, while "host:80" has
    // the scheme "host".
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const char c = ref[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == ':') {
            return i > 0 ? ref.substr(0, i) : std::string_view{};
        }
        if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) {
            return {};
        }
    }
    return {};
}

// RFC 3986, 5.2.4: removes "." and ".." segments from a path.
std::string removeDotSegments(std::string_view in) {
    // Segments move from `in` to `out` with their leading slash. For "/a/b/../c", `out` grows to
    // "/a/b", the ".." cuts it back to "/a", and the result is "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Two of the three characters go; the second slash stays as the start of the next
            // segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // The cancelled segment goes together with its slash. With nothing left to cancel,
            // `out` stays empty, so "/../x" gives "/x" and a path cannot climb above its root.
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Searching from 1 skips the segment's own leading slash. At least one character is
            // taken each time, so the loop ends.
            const auto next = in.find('/', 1);
            const auto seg = in.substr(0, next);
            out.append(seg);
            in.remove_prefix(seg.size());
        }
    }
    return out;
}

} // namespace

int defaultPort(std::string_view scheme) noexcept {
    return scheme == "https" ? 443 : 80;
}

std::optional<int> parsePort(std::string_view digits) noexcept {
    if (digits.empty()) {
        return std::nullopt;
    }
    int port = 0;
    for (const char c : digits) {
        // Testing the range before each multiplication keeps port at 655359 or less, so a long run
        // of digits cannot overflow the int. Leading zeros pass: "0080" is 80.
        if (c < '0' || c > '9' || port > 65535) {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

bool validHostName(std::string_view host) noexcept {
    const auto hostChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    };
    // Upper case fails here, so parseAddress lowers the host first. The emptiness test must stay
    // ahead of the read of host[0].
    return !host.empty() && std::all_of(host.begin(), host.end(), hostChar) && host[0] != '.' &&
           host.find("..") == std::string_view::npos;
}

std::optional<Address> parseAddress(std::string_view text) {
    if (!printableAscii(text)) {
        return std::nullopt;
    }
    const auto scheme = text::asciiLower(schemeOf(text));
    if (scheme != "https" && scheme != "http") {
        return std::nullopt;
    }
    // schemeOf returns a scheme only when a colon follows it, so the extra character skipped is
    // that colon.
    std::string_view rest = text.substr(scheme.size() + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }

    Address a;
    a.scheme = scheme;
    std::string_view portText;
    // An IPv6 literal has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives the host "::1" and the port text "8080".
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        a.host = text::asciiLower(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
        if (!ip::parseIPv6(a.host)) {
            return std::nullopt;
        }
    } else {
        // Splitting at the first colon leaves any further one in the port text, where parsePort
        // refuses it: "a:1:2" fails on "1:2".
        const auto colon = authority.find(':');
        a.host = text::asciiLower(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
        if (!validHostName(a.host)) {
            return std::nullopt;
        }
    }
    a.port = defaultPort(scheme);
    if (!portText.empty()) {
        const auto port = parsePort(portText);
        if (!port) {
            return std::nullopt;
        }
        a.port = *port;
    }
    // ("host:" with an empty port keeps the default port, RFC 3986, 3.2.3.)

    tail = tail.substr(0, tail.find('#'));
    if (tail.empty() || tail[0] == '?') {
        a.target = "/" + std::string(tail);
    } else {
        a.target = std::string(tail);
    }
    return a;
}

std::optional<Address> resolveLocation(const Address& base, std::string_view location) {
    if (!printableAscii(location) || location.empty()) {
        return std::nullopt;
    }
    if (!schemeOf(location).empty() || location.starts_with("//")) {
        auto a = parseAddress(location.starts_with("//") ? base.scheme + ":" + std::string(location)
                                                         : std::string(location));
        if (a) {
            // The query is set aside while the path is cleaned, because dots and slashes inside it
            // are data and must stay as they are.
            const auto q = a->target.find('?');
            const std::string query = q == std::string::npos ? "" : a->target.substr(q);
            std::string path = removeDotSegments(std::string_view(a->target).substr(0, q));
            if (path.empty() || path[0] != '/') {
                path.insert(0, "/");
            }
            a->target = path + query;
        }
        return a;
    }
    const std::string origin = [&] {
        Address o = base;
        o.target = "/";
        std::string s = formatAddress(o);
        s.pop_back();
        return s;
    }();
    location = location.substr(0, location.find('#'));
    const auto q = base.target.find('?');
    const std::string_view basePath = std::string_view(base.target).substr(0, q);
    std::string path;
    std::string_view query;
    // An empty location was refused above, so this one held only a fragment, such as "#top". It
    // names the base itself, query included.
    if (location.empty()) {
        return parseAddress(origin + base.target);
    }
    // A query alone keeps the base's path and replaces its query: "?y=2" against "/a/b?x=1" gives
    // "/a/b?y=2".
    if (location[0] == '?') {
        path = std::string(basePath);
        query = location;
    } else {
        const auto lq = location.find('?');
        const std::string_view refPath = location.substr(0, lq);
        query = lq == std::string_view::npos ? std::string_view{} : location.substr(lq);
        if (refPath.starts_with("/")) {
            path = removeDotSegments(refPath);
        } else {
            // A relative path replaces what follows the base's last slash: "../c" against "/a/b"
            // merges to "/a/../c" and comes out as "/c".
            const auto slash = basePath.rfind('/');
            std::string merged(basePath.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
            merged.append(refPath);
            path = removeDotSegments(merged);
        }
    }
    // Without this slash the path would run on into the host or port when it is appended to the
    // origin.
    if (path.empty() || path[0] != '/') {
        path.insert(0, "/");
    }
    return parseAddress(origin + path + std::string(query));
}

std::string formatAddress(const Address& a) {
    std::string s = a.scheme + "://";
    // A colon in a parsed host can only mean an IPv6 literal, as validHostName admits none. The
    // brackets keep its colons apart from the port's.
    if (a.host.find(':') != std::string::npos) {
        s += "[" + a.host + "]";
    } else {
        s += a.host;
    }
    if (a.port != defaultPort(a.scheme)) {
        s += ":" + std::to_string(a.port);
    }
    return s + a.target;
}

} // namespace velmora::web
