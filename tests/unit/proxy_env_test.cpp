#include "proxy_env.h"

#include <gtest/gtest.h>

#include <string>

using velmora::proxy::bypassesProxy;
using velmora::proxy::parseProxy;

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
        {"proxy.example", true, "proxy.example", 1080, "", ""},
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

} // namespace
