/*
 * Checks that the update address is encoded, parsed and redirected as expected, mostly through
 * tables of input and expected text. The tests share no state and can run in any order. The first
 * compares the finished address as a string. The other two go through parseAddress, and the
 * redirect test turns each accepted result back into text with formatAddress, so a fault in either
 * parsing or formatting shows there too.
 */
#include "config.h"
#include "updater.h"
#include "web_address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using velmora::Config;
using velmora::percentEncode;
using velmora::updateAddress;
using velmora::web::Address;
using velmora::web::formatAddress;
using velmora::web::parseAddress;
using velmora::web::resolveLocation;

namespace {

TEST(UpdateAddress, ValuesArePercentEncodedOutsideTheUnreservedSet) {
    struct Case {
        Config config;
        const char* address;
    };
    // Encoding works byte by byte, not by character: the three UTF-8 bytes E2 82 AC become
    // %E2%82%AC. A percent sign in the input is data too, so "%2" comes out as "%252".
    const Case cases[] = {
        {{"conta1", "abc123"}, "https://h/atz.php?I=conta1&V=abc123"},
        {{"Az09-._~", "-._~zA"}, "https://h/atz.php?I=Az09-._~&V=-._~zA"},
        {{"a&V=b", "x#y?z/"}, "https://h/atz.php?I=a%26V%3Db&V=x%23y%3Fz%2F"},
        {{"50% +", "p w+%2"}, "https://h/atz.php?I=50%25%20%2B&V=p%20w%2B%252"},
        {{"tab\there", "\r\n\x01\x7F\x80\xFF"},
         "https://h/atz.php?I=tab%09here&V=%0D%0A%01%7F%80%FF"},
        {{"Jo\xC3\xA3o", "\xE2\x82\xAC\xEF\xBB\xBF"},
         "https://h/atz.php?I=Jo%C3%A3o&V=%E2%82%AC%EF%BB%BF"},
        {{"!*'();:@$,[]", "\"<>\\^`{|}"},
         "https://h/atz.php?I=%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D&V=%22%3C%3E%5C%5E%60%7B%7C%7D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updateAddress("https://h/atz.php", c.config), c.address);
    }
    // The length is given because construction from a plain literal would stop at the NUL and
    // leave an empty string.
    EXPECT_EQ(percentEncode(std::string("\0a", 2)), "%00a");
    // Every byte either stays (unreserved) or becomes exactly %XX.
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, values from 128 up turn negative here, so the loop also covers
        // sign extension in the encoder.
        const std::string one(1, static_cast<char>(b));
        const bool unreserved = std::isalnum(b) || b == '-' || b == '.' || b == '_' || b == '~';
        EXPECT_EQ(percentEncode(one).size(), unreserved ? 1U : 3U) << b;
    }
}

TEST(WebAddress, Parsing) {
    const auto a = parseAddress("HTTPS://Velmora.COM.br/atz.php?I=a&V=b#frag");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->scheme, "https");
    EXPECT_EQ(a->host, "velmora.com.br");
    EXPECT_EQ(a->port, 443);
    // The fragment is dropped, while the query stays part of the target.
    EXPECT_EQ(a->target, "/atz.php?I=a&V=b");

    const auto b = parseAddress("https://[::1]:8443?x");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->host, "::1");
    EXPECT_EQ(b->port, 8443);
    // With no path before the query, the target gains a leading slash. The host is held without
    // its brackets, and formatAddress puts them back.
    EXPECT_EQ(b->target, "/?x");
    EXPECT_EQ(formatAddress(*b), "https://[::1]:8443/?x");
    EXPECT_EQ(parseAddress("http://h").value_or(Address{}).port, 80);

    // Each entry must give an empty result. Port 65536 is one above the 16-bit maximum, and
    // 4294967739 minus 2^32 is 443, so a wrapping parser would accept it.
    for (const char* bad : {
             "ftp://h/x",
             "https:/h/x",
             "//h/x",
             "https://",
             "https://:443/",
             "https://h:0/",
             "https://h:65536/",
             "https://h:44x/",
             "https://h:-1/",
             "https://h:+443/",
             "https://h:4294967739/", // 443 after a 32-bit wrap
             "https://user:pw@h/",
             "https://h/a b",
             "https://h/a\tb",
             "https://h/\x7F",
             "https://h/\xC3\xA9",
             "https://h\n/",
             "https://[::1/",
             "https://[1:::2]/",
             "https://[12345::1]/",
             "https://[1:2:3:4:5:6:7:8:9]/",
             "https://[::1::2]/",
             "https://[10.0.0.1]/",
             "https://[]/",
             "https://h_o$t/",
             "",
         }) {
        EXPECT_FALSE(parseAddress(bad)) << bad;
    }
}

TEST(WebAddress, RedirectTargets) {
    const Address base = *parseAddress("https://velmora.com.br/a/b/atz.php?I=1&V=2");
    struct Case {
        const char* location;
        const char* resolved; // nullptr: refused
    };
    // Relative targets replace what follows the last slash of the base path: from /a/b/atz.php,
    // "../up" drops b and gives /a/up. Extra ".." steps stop at the root. A lone query keeps the
    // path, and a lone fragment keeps path and query.
    const Case cases[] = {
        {"https://other.example/x?y", "https://other.example/x?y"},
        {"http://other.example/x", "http://other.example/x"},
        {"//cdn.example/p", "https://cdn.example/p"},
        {"//cdn.example/a/./b/../c", "https://cdn.example/a/c"},
        {"https://other.example/../x", "https://other.example/x"},
        {"//././", nullptr},
        {"/root?q=1", "https://velmora.com.br/root?q=1"},
        {"next.php?I=1", "https://velmora.com.br/a/b/next.php?I=1"},
        {"../up", "https://velmora.com.br/a/up"},
        {"../../../../top", "https://velmora.com.br/top"},
        {"./same/", "https://velmora.com.br/a/b/same/"},
        {"/x/./y/../z", "https://velmora.com.br/x/z"},
        {"?only=query", "https://velmora.com.br/a/b/atz.php?only=query"},
        {"#frag", "https://velmora.com.br/a/b/atz.php?I=1&V=2"},
        {"/p#frag", "https://velmora.com.br/p"},
        {"", nullptr},
        {"mailto:x@y", nullptr},
        {"/with space", nullptr},
        {"https://h:99999/", nullptr},
    };
    for (const Case& c : cases) {
        const auto r = resolveLocation(base, c.location);
        // Refusals are split off first, since comparing a std::string with a null pointer is
        // undefined.
        if (c.resolved == nullptr) {
            EXPECT_FALSE(r) << c.location;
        } else {
            ASSERT_TRUE(r) << c.location;
            EXPECT_EQ(formatAddress(*r), c.resolved) << c.location;
        }
    }
    // Port 8443 is not the https default, so it must survive into the resolved text.
    const Address withPort = *parseAddress("https://localhost:8443/t/0");
    EXPECT_EQ(formatAddress(resolveLocation(withPort, "1?x").value_or(Address{})),
              "https://localhost:8443/t/1?x");
}

} // namespace
