// The parsers that read text from outside: addresses (and Location headers), the
// proxy variables, and the query encoding. Each property holds for every input.
#include "proxy_env.h"
#include "updater.h"
#include "web_address.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool printable(const std::string& s) {
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) {
            return false;
        }
    }
    return true;
}

void checkAddress(const velmora::web::Address& a) {
    check(a.scheme == "https" || a.scheme == "http");
    check(!a.host.empty() && a.port >= 1 && a.port <= 65535);
    check(!a.target.empty() && a.target[0] == '/' && printable(a.target));
    check(a.target.find('#') == std::string::npos);
    // Written out and read again, it is the same address.
    const auto again = velmora::web::parseAddress(velmora::web::formatAddress(a));
    check(again && again->scheme == a.scheme && again->host == a.host && again->port == a.port &&
          again->target == a.target);
}

int hexValue(char c) {
    return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);

    if (const auto a = velmora::web::parseAddress(s)) {
        checkAddress(*a);
    }
    static const auto base = velmora::web::parseAddress("https://velmora.com.br/a/b/atz.php?I=1");
    if (const auto r = velmora::web::resolveLocation(*base, s)) {
        checkAddress(*r);
        const std::string path = r->target.substr(0, r->target.find('?'));
        check(path.find("/../") == std::string::npos && path.find("/./") == std::string::npos &&
              !path.ends_with("/..") && !path.ends_with("/."));
    }

    // Percent-encoding: only unreserved characters and %XX, and it decodes back.
    const std::string encoded = velmora::percentEncode(s);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            check(i + 2 < encoded.size());
            const int hi = hexValue(encoded[i + 1]);
            const int lo = hexValue(encoded[i + 2]);
            check(hi >= 0 && lo >= 0);
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_' || c == '~');
            decoded.push_back(c);
        }
    }
    check(decoded == s);

    // The proxy variables: split the input into a NO_PROXY list and a host.
    const auto cut = s.find('\n');
    const std::string_view list = s.substr(0, cut);
    const std::string_view host = cut == std::string_view::npos ? "h" : s.substr(cut + 1);
    (void)velmora::proxy::bypassesProxy(list, host, 443);
    check(velmora::proxy::bypassesProxy(std::string(list) + ",*", host, 443));
    if (const auto p = velmora::proxy::parseProxy(s); p.ok()) {
        check(!p.value->host.empty() && p.value->port >= 1 && p.value->port <= 65535);
    }
    return 0;
}
