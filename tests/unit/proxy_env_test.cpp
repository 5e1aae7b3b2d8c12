#include "proxy_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using velmora::proxy::bypassesProxy;
using velmora::proxy::parseProxy;
using velmora::proxy::Route;
using velmora::proxy::routeFor;
using velmora::proxy::Variables;

namespace {

struct BypassCase {
    const char* noProxy;
    const char* host;
    int port;
    bool direct;
};

TEST(NoProxy, Matching) {
    const BypassCase cases[] = {
        // Names: the name itself and every name below it, case-insensitively.
        {"velmora.com.br", "velmora.com.br", 443, true},
        {"velmora.com.br", "api.velmora.com.br", 443, true},
        {"velmora.com.br", "VELMORA.com.BR", 443, true},
        {"velmora.com.br", "velmora.com.br.", 443, true},
        {"com.br", "velmora.com.br", 443, true},
        {"velmora.com.br", "notvelmora.com.br", 443, false},
        {"velmora.com.br", "velmora.com", 443, false},
        {"api.velmora.com.br", "velmora.com.br", 443, false},
        {".velmora.com.br", "velmora.com.br", 443, true},
        {".velmora.com.br", "x.velmora.com.br", 443, true},
        {"*.velmora.com.br", "x.velmora.com.br", 443, true},
        // Lists: commas, blanks around entries, empty entries.
        {"example.org, velmora.com.br", "velmora.com.br", 443, true},
        {" example.org ,,\tvelmora.com.br ", "velmora.com.br", 443, true},
        {"example.org,other.net", "velmora.com.br", 443, false},
        {"", "velmora.com.br", 443, false},
        {",", "velmora.com.br", 443, false},
        // Everything.
        {"*", "velmora.com.br", 443, true},
        {"example.org,*", "10.1.2.3", 443, true},
        {"*velmora.com.br", "velmora.com.br", 443, false}, // no wildcards inside names
        // Ports.
        {"velmora.com.br:443", "velmora.com.br", 443, true},
        {"velmora.com.br:8443", "velmora.com.br", 443, false},
        {"velmora.com.br:8443", "velmora.com.br", 8443, true},
        {"velmora.com.br:443", "velmora.com.br", 8443, false},
        {"velmora.com.br", "velmora.com.br", 8443, true}, // no port: every port
        {"velmora.com.br:x", "velmora.com.br", 443, false},
        // IPv4 addresses and ranges; names are never resolved.
        {"127.0.0.1", "127.0.0.1", 443, true},
        {"127.0.0.1", "127.0.0.2", 443, false},
        {"127.0.0.0/8", "127.255.0.1", 443, true},
        {"10.0.0.0/8", "11.0.0.1", 443, false},
        {"192.168.1.0/24", "192.168.1.200", 443, true},
        {"192.168.1.0/24", "192.168.2.1", 443, false},
        {"192.168.1.128/25", "192.168.1.127", 443, false},
        {"0.0.0.0/0", "8.8.8.8", 443, true},
        {"10.0.0.0/33", "10.0.0.1", 443, false},
        {"127.0.0.1", "localhost", 443, false},
        {"localhost", "127.0.0.1", 443, false},
        {"127.0.0.0/8:443", "127.0.0.1", 443, true},
        {"127.0.0.0/8:80", "127.0.0.1", 443, false},
        {"010.0.0.1", "10.0.0.1", 443, false}, // not read as octal, nor as decimal
        // IPv6, bare or in brackets, with ranges and ports.
        {"::1", "::1", 443, true},
        {"[::1]", "[::1]", 443, true},
        {"[::1]:443", "::1", 443, true},
        {"[::1]:80", "::1", 443, false},
        {"::1", "::2", 443, false},
        {"fd00::/8", "fd12:3456::1", 443, true},
        {"fd00::/8", "fe80::1", 443, false},
        {"2001:db8::/32", "[2001:DB8:0:0:1::1]", 443, true},
        {"2001:db8::/32", "2001:db9::1", 443, false},
        {"::ffff:10.0.0.0/104", "::ffff:10.9.8.7", 443, true},
        {"::1", "127.0.0.1", 443, false},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", 443, true},
        {"1::8", "1:0:0:0:0:0:0:8", 443, true},
        {"1:::8", "1::8", 443, false}, // malformed entry matches nothing
    };
    for (const BypassCase& c : cases) {
        EXPECT_EQ(bypassesProxy(c.noProxy, c.host, c.port), c.direct)
            << "NO_PROXY=\"" << c.noProxy << "\" host " << c.host << ":" << c.port;
    }
}

TEST(HttpsProxy, Values) {
    struct Case {
        const char* value;
        bool usable;
        std::string host;
        int port;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", true, "proxy.example", 3128, "", ""},
        {"http://proxy.example:3128/", true, "proxy.example", 3128, "", ""},
        {"HTTP://Proxy.Example:3128", true, "proxy.example", 3128, "", ""},
        {"proxy.example:8080", true, "proxy.example", 8080, "", ""},
        // Without a port: the scheme's, as the usual clients read it.
        {"proxy.example", true, "proxy.example", 80, "", ""},
        {"http://proxy.example", true, "proxy.example", 80, "", ""},
        {"http://proxy.example:", true, "proxy.example", 80, "", ""},
        {"http://proxy.example/", true, "proxy.example", 80, "", ""},
        {"http://[::1]", true, "::1", 80, "", ""},
        {"  http://10.0.0.1:3128  ", true, "10.0.0.1", 3128, "", ""},
        {"http://[::1]:3128", true, "::1", 3128, "", ""},
        {"http://agent:s%40cr%3At@proxy:3128", true, "proxy", 3128, "agent", "s@cr:t"},
        {"http://agent@proxy:3128", true, "proxy", 3128, "agent", ""},
        {"http://a:b@c@proxy:3128", true, "proxy", 3128, "a", "b@c"},
        {"https://proxy.example:443", false, "", 0, "", ""},
        {"socks5://proxy.example:1080", false, "", 0, "", ""},
        {"http://:3128", false, "", 0, "", ""},
        {"http://proxy:0", false, "", 0, "", ""},
        {"http://proxy:65536", false, "", 0, "", ""},
        {"http://proxy:80x", false, "", 0, "", ""},
        {"http://pro xy:80", false, "", 0, "", ""},
        {"http://proxy:-80", false, "", 0, "", ""},
        {"http://proxy..example:80", false, "", 0, "", ""},
        {"http://[::1:3128", false, "", 0, "", ""},
        {"http://[1:2:3]:3128", false, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        const auto p = parseProxy(c.value);
        EXPECT_EQ(p.ok(), c.usable) << c.value;
        if (!c.usable || !p.ok()) {
            continue;
        }
        EXPECT_EQ(p.value->host, c.host) << c.value;
        EXPECT_EQ(p.value->port, c.port) << c.value;
        EXPECT_EQ(p.value->user, c.user) << c.value;
        EXPECT_EQ(p.value->password, c.password) << c.value;
    }
}

// The choice for one host: NO_PROXY first, so that only a proxy that would be used can
// make the exchange fail.
TEST(ProxyRoute, NoProxyIsJudgedBeforeTheProxyValue) {
    using Via = Route::Via;
    struct Case {
        const char* httpsProxy;
        const char* noProxy;
        Via via;
        int port; // of the proxy, when it is used
    };
    const Case cases[] = {
        {"", "", Via::direct, 0},
        {"  ", "", Via::direct, 0},
        {"http://proxy:3128", "", Via::proxy, 3128},
        {"http://proxy", "", Via::proxy, 80},
        {"http://proxy:3128", "velmora.com.br", Via::direct, 0},
        {"http://proxy:3128", "other.example", Via::proxy, 3128},
        // Unusable values: they fail the hosts they would carry, and only those.
        {"socks5://proxy:1080", "", Via::unusableProxy, 0},
        {"socks5://proxy:1080", "velmora.com.br", Via::direct, 0},
        {"socks5://proxy:1080", "*", Via::direct, 0},
        {"socks5://proxy:1080", "other.example", Via::unusableProxy, 0},
        {"https://proxy:443", ".com.br", Via::direct, 0},
        {"http://proxy:99999", "velmora.com.br:443", Via::direct, 0},
        {"http://proxy:99999", "velmora.com.br:8443", Via::unusableProxy, 0},
        {"http://proxy:0", "*", Via::direct, 0},
        {"http://:3128", "velmora.com.br", Via::direct, 0},
        {"http://:3128", "", Via::unusableProxy, 0},
    };
    for (const Case& c : cases) {
        const Route r = routeFor(Variables{c.httpsProxy, c.noProxy}, "velmora.com.br", 443);
        EXPECT_EQ(r.via, c.via) << "HTTPS_PROXY=" << c.httpsProxy << " NO_PROXY=" << c.noProxy;
        if (r.via == Via::proxy) {
            EXPECT_EQ(r.proxy.host, "proxy") << c.httpsProxy;
            EXPECT_EQ(r.proxy.port, c.port) << c.httpsProxy;
        }
    }
}

TEST(ProxyRoute, VariablesInEitherCase) {
    using velmora::test::EnvGuard;
    using velmora::test::setEnv;
    const EnvGuard guards[] = {EnvGuard("HTTPS_PROXY"), EnvGuard("https_proxy"),
                               EnvGuard("NO_PROXY"), EnvGuard("no_proxy")};
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
        setEnv(name, nullptr);
    }
    EXPECT_EQ(velmora::proxy::fromEnvironment().httpsProxy, "");
    setEnv("https_proxy", "http://lower:1");
    setEnv("no_proxy", "lower.example");
    const Variables lower = velmora::proxy::fromEnvironment();
    EXPECT_EQ(lower.httpsProxy, "http://lower:1");
    EXPECT_EQ(lower.noProxy, "lower.example");
    setEnv("HTTPS_PROXY", "http://upper:2");
    setEnv("NO_PROXY", "upper.example");
    // Windows keeps one variable whatever the case; elsewhere the upper-case one wins.
    const Variables upper = velmora::proxy::fromEnvironment();
    EXPECT_EQ(upper.httpsProxy, "http://upper:2");
    EXPECT_EQ(upper.noProxy, "upper.example");
}

} // namespace
