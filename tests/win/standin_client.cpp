/*
 * Finds a local service's listeners from an endpoints file and drives it over plain HTTP on the
 * loopback address. The first use of the shared instance loads the folder and the JSON text once,
 * and port lookups then search that text. Control requests all pass through one function, which
 * looks up the "control" port afresh, sends the body and returns the reply. Problems are recorded
 * as test failures rather than thrown, so callers carry on with empty or negative values.
 */
#include <windows.h>
#include <winhttp.h>

#include "standin_client.h"

#include "fs.h"
#include "hinternet_win.h"
#include "text_win.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::test {

namespace {

// A number after "name": in a flat JSON object.
long jsonNumber(const std::string& json, std::string_view name) {
    // The quotes and colon are part of the key, so "proxy" cannot match inside a longer name; a
    // space before the colon would not match.
    const std::string key = "\"" + std::string(name) + "\":";
    auto at = json.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    at += key.size();
    while (at < json.size() && json[at] == ' ') {
        ++at;
    }
    // Parsing stops at the first non-digit: for {"https": 8443} the blank is skipped and 8443
    // returned. Text that is no number gives 0, a missing name -1, and port() rejects both.
    return std::strtol(json.c_str() + at, nullptr, 10);
}

// Turns "/tmp/s" into "Z:\tmp\s", as Wine by default maps Z: to the Unix root; a path with a drive
// letter only has its slashes changed.
std::string windowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

} // namespace

const StandIn& StandIn::get() {
    // Initialised once, even with several threads; a failed load is kept too, leaving the
    // endpoints empty for later callers.
    static const StandIn instance = [] {
        StandIn s;
        const std::string dir = fs::getEnv("VELMORA_STANDIN_DIR");
        if (dir.empty()) {
            ADD_FAILURE() << "VELMORA_STANDIN_DIR is not set: run through CTest";
            return s;
        }
        s.dir_ = windowsPath(dir);
        auto file = fs::readFile(s.dir_ + "\\endpoints.json", 1 << 20);
        if (!file.ok()) {
            ADD_FAILURE() << "no endpoints.json in " << s.dir_;
            return s;
        }
        s.endpoints_ = *file.value;
        return s;
    }();
    return instance;
}

int StandIn::port(std::string_view listener) const {
    const long p = jsonNumber(endpoints_, listener);
    EXPECT_GT(p, 0) << "no listener " << listener;
    return static_cast<int>(p);
}

std::string StandIn::url(std::string_view listener, std::string_view target) const {
    return "https://localhost:" + std::to_string(port(listener)) + std::string(target);
}

std::string StandIn::behave(std::string_view json) const {
    return call(L"POST", "/behaviour", json);
}
std::string StandIn::proxyAuth(std::string_view json) const {
    return call(L"POST", "/proxy", json);
}
std::string StandIn::reset() const {
    return call(L"POST", "/reset", "{}");
}
std::string StandIn::service(std::string_view json) const {
    return call(L"POST", "/service", json);
}
std::string StandIn::requests(std::string_view filter) const {
    // The filter comes without its question mark: "a=1" asks for "/requests?a=1".
    return call(L"GET", "/requests" + std::string(filter.empty() ? "" : "?") + std::string(filter),
                {});
}
long StandIn::stat(std::string_view name) const {
    return jsonNumber(call(L"GET", "/stats", {}), name);
}

std::string StandIn::call(const wchar_t* verb, std::string_view path, std::string_view body) const {
    // One session serves every call and bypasses proxies, so proxy settings cannot divert control
    // traffic.
    static const HINTERNET session =
        ::WinHttpOpen(L"standin-control", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    win::unique_hinternet connection(
        ::WinHttpConnect(session, L"127.0.0.1", static_cast<INTERNET_PORT>(port("control")), 0));
    const auto target = text::wide(path);
    win::unique_hinternet request(
        connection ? ::WinHttpOpenRequest(connection.get(), verb, target->c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                   : nullptr);
    std::string reply;
    const bool sent =
        request &&
        ::WinHttpSendRequest(request.get(), L"Content-Type: application/json",
                             static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                             static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
        ::WinHttpReceiveResponse(request.get(), nullptr);
    if (!sent) {
        ADD_FAILURE() << "stand-in control call failed: " << std::string(path) << " ("
                      << ::GetLastError() << ")";
        return reply;
    }
    char buffer[8192];
    DWORD n = 0;
    // A successful read of zero bytes marks the end of the body.
    while (::WinHttpReadData(request.get(), buffer, sizeof buffer, &n) && n > 0) {
        reply.append(buffer, n);
    }
    return reply;
}

std::string hex(std::string_view s) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        // Without the cast, a signed char such as 0xC3 would give a negative index; with it, "C3"
        // comes out.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace velmora::test
