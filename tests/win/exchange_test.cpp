// The update exchange against the local stand-in service, over the real WinHTTP
// client: answers and their classification, stalls and their times, connection and
// certificate failures, redirects, the proxy, cookies, gzip and the query's encoding.
#include "body.h"
#include "https.h"
#include "standin_client.h"
#include "temp_dir.h"
#include "updater.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

using velmora::Config;
using velmora::doUpdate;
using velmora::updateAt;
using velmora::UpdateResult;
using velmora::test::EnvGuard;
using velmora::test::hex;
using velmora::test::setEnv;
using velmora::test::StandIn;
using Clock = std::chrono::steady_clock;

namespace {

const StandIn& standIn() {
    return StandIn::get();
}

std::string q(std::string_view path) {
    return std::string(path) + "?I=conta1&V=abc123";
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int secondOfDay(const velmora::LocalTime& t) {
    return t.hour * 3600 + t.minute * 60 + t.second;
}

// The proxy variables of this process, put back after each test.
class ProxyEnv {
  public:
    ProxyEnv() : proxy_("HTTPS_PROXY"), noProxy_("NO_PROXY") {
        setEnv("HTTPS_PROXY", nullptr);
        setEnv("NO_PROXY", nullptr);
    }

  private:
    EnvGuard proxy_, noProxy_;
};

// Every test starts from the stand-in's defaults (no behaviours, no proxy credentials,
// counts at zero) and the process's proxy variables unset.
class StandInTest : public ::testing::Test {
  protected:
    void SetUp() override { standIn().reset(); }

  private:
    ProxyEnv env_;
};
class Exchange : public StandInTest {};
class UpdateThroughProxy : public StandInTest {};

struct AnswerCase {
    const char* name;
    std::string behaviour; // JSON members besides "path"
    bool ok;
    std::string code;
};

TEST_F(Exchange, AnswersAreClassifiedByTheirTrimmedBody) {
    const std::string page = "<html><body><h1>500 Internal Server Error</h1>" +
                             std::string(3000, 'x') + "</body></html>";
    std::string bigPage;
    for (int i = 0; i < 40000; ++i) {
        bigPage += "<p>line</p>"; // 440 000 bytes, read whole
    }
    // 2.2 MB: its first MiB is kept, the rest read and dropped.
    std::string hugePage;
    for (int i = 0; i < 200000; ++i) {
        hugePage += "<p>line</p>";
    }
    hugePage.resize(velmora::body::kKeptLimit);
    const AnswerCase cases[] = {
        {"CR LF after", R"("body":"ok01\r\n")", true, "ok01"},
        {"spaces before", R"("body":"   ok01")", true, "ok01"},
        {"Unicode spaces", R"("body":"\u00a0\u3000ok01\u2028\u0085")", true, "ok01"},
        {"upper case", R"("body":"OK01")", false, "OK01"},
        {"byte-order mark kept", R"("body":"\ufeffok01")", false, "\xEF\xBB\xBFok01"},
        {"empty with 200", R"("status":200,"body":"")", false, ""},
        {"er03 with 500", R"("status":500,"body":"er03")", false, "er03"},
        {"ok01 with 404", R"("status":404,"body":"ok01")", true, "ok01"},
        {"ok01 with 503", R"("status":503,"body":"ok01\n")", true, "ok01"},
        {"unknown code", R"("body":"er02")", false, "er02"},
        {"inner space kept", R"("body":" ok 01 ")", false, "ok 01"},
        {"a body reading err_rede", R"("body":"err_rede")", false, "err_rede"},
        {"HTML error page", R"("status":500,"type":"text/html","body":"\n)" + page + R"(\n")",
         false, page},
        {"long page", R"("body":"<p>line</p>","repeat":40000)", false, bigPage},
        {"gzip", R"("body":"ok01\r\n","gzip":"sound")", true, "ok01"},
        {"gzip, long", R"("body":"<p>line</p>","repeat":40000,"gzip":"sound")", false, bigPage},
        {"gzip damaged after the code", R"("body":"er04","gzip":"damaged")", false, "er04"},
        {"beyond the kept limit", R"("body":"<p>line</p>","repeat":200000)", false, hugePage},
        {"gzip, beyond the kept limit", R"("body":"<p>line</p>","repeat":200000,"gzip":"sound")",
         false, hugePage},
        {"Set-Cookie ignored", R"("body":"ok01","headers":[["Set-Cookie","s=1; Path=/"]])", true,
         "ok01"},
    };
    std::string all = "[";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        all += std::string(i ? "," : "") + R"({"path":"/answer/)" + std::to_string(i) + "\"," +
               cases[i].behaviour + "}";
    }
    standIn().behave(all + "]");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const AnswerCase& c = cases[i];
        const UpdateResult r = updateAt(standIn().url("https", q("/answer/" + std::to_string(i))));
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.code.size(), c.code.size()) << c.name;
        EXPECT_TRUE(r.code == c.code) << c.name << ": got " << hex(r.code.substr(0, 40));
    }
}

TEST_F(Exchange, StallsEndAtTheirLimits) {
    standIn().behave(R"([{"path":"/stall/head","stall":"before-head"},)"
                     R"({"path":"/stall/body","stall":"mid-body","body":"ok01"},)"
                     R"({"path":"/stall/body-none","stall":"mid-body","body":""}])");
    struct Run {
        const char* name;
        std::string address;
        double minSeconds, maxSeconds;
        bool ok;
        std::string code;
    };
    const Run runs[] = {
        // Accepts the connection, never completes the handshake: the handshake limit.
        {"no handshake", standIn().url("nohandshake", q("/atz.php")), 9.0, 13.0, false, "err_rede"},
        // Handshake done, no answer: the overall limit.
        {"no head", standIn().url("https", q("/stall/head")), 14.0, 19.0, false, "err_rede"},
        // The head and part of the body, then nothing: the part is the answer.
        {"part of the body", standIn().url("https", q("/stall/body")), 14.0, 19.0, true, "ok01"},
        {"none of the body", standIn().url("https", q("/stall/body-none")), 14.0, 19.0, false, ""},
    };
    struct Got {
        UpdateResult result;
        double seconds;
        int endedAt;
    };
    std::vector<std::future<Got>> running;
    for (const Run& run : runs) {
        running.push_back(std::async(std::launch::async, [address = run.address] {
            const auto start = Clock::now();
            Got g{updateAt(address), 0, 0};
            g.seconds = secondsSince(start);
            g.endedAt = secondOfDay(velmora::localNow());
            return g;
        }));
    }
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        const Got g = running[i].get();
        EXPECT_EQ(g.result.ok, runs[i].ok) << runs[i].name;
        EXPECT_EQ(g.result.code, runs[i].code) << runs[i].name;
        EXPECT_GE(g.seconds, runs[i].minSeconds) << runs[i].name;
        EXPECT_LE(g.seconds, runs[i].maxSeconds) << runs[i].name;
        // `at` is the end of the exchange, not its start.
        const int lag = (g.endedAt - secondOfDay(g.result.at) + 86400) % 86400;
        EXPECT_LE(lag, 1) << runs[i].name;
    }
    // The client let go of the silent server too, not only the caller of the exchange.
    const auto start = Clock::now();
    while (standIn().stat("silent_open") > 0 && secondsSince(start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(standIn().stat("silent_open"), 0);
    std::printf("silent connection released %.1f s after the caller gave up\n",
                secondsSince(start));
}

TEST_F(Exchange, FailuresGiveErrRedeAsSoonAsKnown) {
    const auto at = [](const char* listener) { return standIn().url(listener, q("/atz.php")); };
    standIn().behave(
        R"({"path":"/to-http","status":302,"headers":[["Location","http://127.0.0.1:)" +
        std::to_string(standIn().port("http")) + R"(/atz.php?I=conta1&V=abc123"]]})");
    struct Case {
        const char* name;
        std::string address;
    };
    const Case cases[] = {
        // A label of more than 63 bytes: no resolver can look it up, and no query leaves
        // the machine.
        {"unresolvable host", "https://" + std::string(70, 'h') + ".invalid" + q("/atz.php")},
        {"refused connection", at("refused")},
        {"expired certificate", at("expired")},
        {"self-signed certificate", at("selfsigned")},
        {"certificate for another name", at("wrongname")},
        {"server that speaks only TLS 1.1", at("tls11")},
        {"redirect from https to http", standIn().url("https", q("/to-http"))},
        {"tab in the address", standIn().url("https", "/atz.php?I=con\tta&V=abc123")},
        {"space in the address", standIn().url("https", "/atz.php?I=con ta&V=abc123")},
        {"plain http address",
         "http://127.0.0.1:" + std::to_string(standIn().port("http")) + q("/atz.php")},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        const UpdateResult r = updateAt(c.address);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.code, "err_rede") << c.name;
        EXPECT_LT(secondsSince(start), 5.0) << c.name;
    }
    // The password never went out in the clear.
    EXPECT_EQ(standIn().requests("listener=http"), "[]");
    // The bad listeners were reached (so the refusal is the client's judgement).
    EXPECT_GE(standIn().stat("connections"), 4);
}

// A chain of `hops` redirects, alternating absolute and relative Locations, ending
// at an answer of ok01.
std::string chain(const std::string& name, int hops) {
    std::string json = "[";
    for (int i = 0; i < hops; ++i) {
        const std::string next = "/" + name + "/" + std::to_string(i + 1);
        const std::string location =
            i % 2 ? standIn().url("https", next + "?I=conta1&V=abc123")
                  : std::to_string(i + 1) + "?I=conta1&V=abc123"; // relative to /name/i
        json += R"({"path":"/)" + name + "/" + std::to_string(i) + R"(","status":)" +
                (i % 3 == 0   ? "302"
                 : i % 3 == 1 ? "301"
                              : "307") +
                R"(,"headers":[["Location",")" + location + R"("]]},)";
    }
    return json + R"({"path":"/)" + name + "/" + std::to_string(hops) + R"(","body":"ok01"}])";
}

TEST_F(Exchange, RedirectsAreFollowedUpToTheTenth) {
    standIn().behave(chain("nine", 9));
    standIn().behave(chain("ten", 10));
    const UpdateResult nine = updateAt(standIn().url("https", q("/nine/0")));
    EXPECT_TRUE(nine.ok);
    EXPECT_EQ(nine.code, "ok01");
    const UpdateResult ten = updateAt(standIn().url("https", q("/ten/0")));
    EXPECT_FALSE(ten.ok);
    EXPECT_EQ(ten.code, "err_rede");
    EXPECT_EQ(standIn().requests("path=/ten/10"), "[]");
}

TEST_F(Exchange, CookiesAreNeverSentBack) {
    standIn().behave(R"([{"path":"/cookie/set","body":"ok01","headers":)"
                     R"([["Set-Cookie","sid=s3cr3t; Path=/"],["Set-Cookie","b=2"]]},)"
                     R"({"path":"/cookie/echo","echo":"cookie"},)"
                     R"({"path":"/cookie/jump","status":302,"headers":)"
                     R"([["Set-Cookie","hop=1; Path=/"],["Location","/cookie/echo"]]}])");
    EXPECT_TRUE(updateAt(standIn().url("https", q("/cookie/set"))).ok);
    EXPECT_EQ(updateAt(standIn().url("https", q("/cookie/echo"))).code, "");
    EXPECT_EQ(updateAt(standIn().url("https", q("/cookie/jump"))).code, "");
}

TEST_F(Exchange, RequestCarriesOnlyTheClientsHeaders) {
    standIn().behave(R"({"path":"/headers","echo":"headers"})");
    const std::string headers = updateAt(standIn().url("https", "/headers?I=acct77&V=pw9876")).code;
    EXPECT_NE(headers.find(R"(["User-Agent", "Velmora/)"), std::string::npos) << headers;
    EXPECT_NE(headers.find(R"(["Accept-Encoding", "gzip"])"), std::string::npos) << headers;
    EXPECT_NE(headers.find(R"(["Host", "localhost:)"), std::string::npos) << headers;
    for (const char* absent : {"Cookie", "Authorization", "acct77", "pw9876"}) {
        EXPECT_EQ(headers.find(absent), std::string::npos) << absent << " in " << headers;
    }
}

TEST_F(Exchange, ExchangesShareOnePooledConnection) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(updateAt(standIn().url("https", q("/atz.php"))).ok);
    }
    // One connection at most (none when an earlier test's connection is still pooled).
    EXPECT_EQ(standIn().stat("requests"), 5);
    EXPECT_LE(standIn().stat("handshakes"), 1);
    EXPECT_LE(standIn().stat("connections"), 1);
}

TEST_F(Exchange, ManyAtOnce) {
    std::vector<std::future<UpdateResult>> running;
    for (int i = 0; i < 12; ++i) {
        running.push_back(std::async(
            std::launch::async, [] { return updateAt(standIn().url("https", q("/atz.php"))); }));
    }
    for (auto& f : running) {
        const UpdateResult r = f.get();
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.code, "ok01");
    }
}

// --- doUpdate itself: the real address, reached through the stand-in's proxy --------

void viaStandInProxy(std::string_view credentials = {}, std::string_view host = "127.0.0.1") {
    const std::string value = "http://" + std::string(credentials) + std::string(host) + ":" +
                              std::to_string(standIn().port("proxy"));
    setEnv("HTTPS_PROXY", value.c_str());
}

TEST_F(UpdateThroughProxy, ValuesArriveExactlyAsInTheFile) {
    viaStandInProxy();
    standIn().behave(R"({"path":"/atz.php","echo":"decoded-query"})");
    struct Case {
        const char* name;
        Config config;
    };
    const Case cases[] = {
        {"query characters", {"a&V=x#y", "p&=#?+"}},
        {"percent, plus and space", {"50% off+", "a b%20"}},
        {"control and non-ASCII bytes", {"tab\there", "\xC3\xA9\x01\x7F\xFF!"}},
        {"unreserved only", {"Conta-1._~", "aZ09-_"}},
    };
    for (const Case& c : cases) {
        const UpdateResult r = doUpdate(c.config);
        EXPECT_EQ(r.code, "I=" + hex(c.config.ID) + "&V=" + hex(c.config.Senha)) << c.name;
    }
    // The unreserved characters go out as they stand.
    standIn().behave(R"({"path":"/atz.php","echo":"query"})");
    EXPECT_EQ(doUpdate({"Conta-1._~", "aZ09-_"}).code, "I=Conta-1._~&V=aZ09-_");
}

TEST_F(UpdateThroughProxy, OneExchangeGoesThroughTheTunnel) {
    // The proxy under another name than the other tests use: a new tunnel.
    setEnv("HTTPS_PROXY", ("localhost:" + std::to_string(standIn().port("proxy"))).c_str());
    const UpdateResult r = doUpdate({"conta1", "abc123"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, "ok01");
    EXPECT_EQ(standIn().stat("connects"), 1);
    EXPECT_NE(standIn().requests("listener=proxy").find(R"("target": "velmora.com.br:443")"),
              std::string::npos);
    const std::string seen = standIn().requests("path=/atz.php");
    EXPECT_NE(seen.find(R"("query": "I=conta1&V=abc123")"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"(["Host", "velmora.com.br")"), std::string::npos) << seen;
}

bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Ends every tunnel open through the stand-in's proxy, so that the next exchange makes a
// new one: a tunnel pooled by an earlier exchange is already past the proxy's check.
void endOpenTunnels() {
    standIn().service(R"({"down":true})");
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the proxy looks twice a second
    standIn().service(R"({"down":false})");
}

TEST_F(UpdateThroughProxy, ProxyCredentialsFromTheUrl) {
    // Each answer closes its connection, so that every exchange opens a new tunnel.
    standIn().behave(R"({"path":"/atz.php","body":"ok01","close":true})");
    standIn().proxyAuth(R"({"auth":"agent:p@ss:w0rd"})");
    endOpenTunnels();
    viaStandInProxy();
    EXPECT_EQ(doUpdate({"conta1", "abc123"}).code, "err_rede");
    viaStandInProxy("agent:wrong@");
    EXPECT_EQ(doUpdate({"conta1", "abc123"}).code, "err_rede");
    EXPECT_EQ(standIn().stat("handshakes"), 0);

    viaStandInProxy("agent:p%40ss%3Aw0rd@");
    const UpdateResult r = doUpdate({"conta1", "abc123"});
    const std::string connects = standIn().requests("listener=proxy");
    // "agent:p@ss:w0rd" in Basic form, sent in answer to the proxy's 407.
    const bool answered =
        connects.find(R"(["Proxy-Authorization", "Basic YWdlbnQ6cEBzczp3MHJk"])") !=
        std::string::npos;
    if (!answered && underWine()) {
        // Wine 8's WinHTTP reads the proxy's 407 to CONNECT and goes on with the TLS
        // handshake in the refused tunnel (WINEDEBUG=+winhttp: read_reply ... status code
        // ["407"], then netconn_secure_connect: Failed to initialize security context),
        // so WinHttpReceiveResponse never gives the program the 407 to answer.
        EXPECT_EQ(r.code, "err_rede");
        GTEST_SKIP() << "Wine's WinHTTP hands no 407 answer to CONNECT back to the program: "
                        "its answer with the credentials cannot run here";
    }
    EXPECT_TRUE(answered) << connects;
    EXPECT_EQ(r.code, "ok01");
}

TEST_F(UpdateThroughProxy, UnreachableOrUnusableProxyGivesErrRede) {
    for (const std::string& proxy :
         {"http://127.0.0.1:" + std::to_string(standIn().port("refused")),
          "socks5://127.0.0.1:" + std::to_string(standIn().port("proxy"))}) {
        setEnv("HTTPS_PROXY", proxy.c_str());
        const auto start = Clock::now();
        const UpdateResult r = doUpdate({"conta1", "abc123"});
        EXPECT_EQ(r.code, "err_rede") << proxy;
        EXPECT_LT(secondsSince(start), 5.0) << proxy;
    }
}

TEST_F(UpdateThroughProxy, UnusableProxyDoesNotBlockHostsSentDirect) {
    const std::string address = standIn().url("https", q("/atz.php"));
    for (const std::string& proxy :
         {"socks5://127.0.0.1:" + std::to_string(standIn().port("proxy")),
          std::string("http://127.0.0.1:99999"), std::string("http://:3128")}) {
        setEnv("HTTPS_PROXY", proxy.c_str());
        for (const char* noProxy : {"localhost", "*", "example.org, LOCALHOST"}) {
            setEnv("NO_PROXY", noProxy);
            EXPECT_EQ(updateAt(address).code, "ok01") << proxy << ", NO_PROXY=" << noProxy;
        }
        // A host that NO_PROXY does not list would go through it: that one fails.
        setEnv("NO_PROXY", "otherhost");
        EXPECT_EQ(updateAt(address).code, "err_rede") << proxy;
    }
}

TEST_F(UpdateThroughProxy, NoProxyHostsAreReachedDirectly) {
    // A proxy that refuses every connection: only a direct exchange can succeed.
    const std::string dead = "http://127.0.0.1:" + std::to_string(standIn().port("refused"));
    setEnv("HTTPS_PROXY", dead.c_str());
    const std::string https = std::to_string(standIn().port("https"));
    const std::string address = standIn().url("https", q("/atz.php"));
    struct Case {
        std::string noProxy;
        bool direct;
    };
    const Case cases[] = {
        {"localhost", true},
        {"example.org, .LOCALHOST", true},
        {"localhost:" + https, true},
        {"localhost:1", false},
        {"*", true},
        {"127.0.0.1", false}, // names are not resolved
        {"otherhost", false},
    };
    for (const Case& c : cases) {
        setEnv("NO_PROXY", c.noProxy.c_str());
        const UpdateResult r = updateAt(address);
        EXPECT_EQ(r.code, c.direct ? "ok01" : "err_rede") << "NO_PROXY=" << c.noProxy;
    }
}

} // namespace
