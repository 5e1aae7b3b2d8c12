/*
 * Sends GETs over WinHTTP and throws the bodies away. A session from openSession belongs to the
 * caller, who passes it to get or getEach. Both split the address once with crack, then run
 * getOnce for each request. get shares one connection handle among its requests and stops at the
 * first failure, while getEach opens a handle per request and carries on, counting the answers.
 */
#include "winhttp_get.h"

#include "hinternet_win.h"

namespace velmora::bench {

namespace {

using win::unique_hinternet;

// "http://host:port/" or "host:port" as WinHTTP's proxy name "host:port"; empty if unset.
std::wstring proxyFromEnvironment() {
    wchar_t buf[512];
    const DWORD n = GetEnvironmentVariableW(L"HTTPS_PROXY", buf, ARRAYSIZE(buf));
    // Zero means unset or empty. When the value doesn't fit, the call returns the size needed, so
    // anything over 511 characters counts as unset too.
    if (n == 0 || n >= ARRAYSIZE(buf)) {
        return {};
    }
    std::wstring proxy(buf, n);
    if (const auto scheme = proxy.find(L"://"); scheme != std::wstring::npos) {
        proxy.erase(0, scheme + 3);
    }
    while (!proxy.empty() && proxy.back() == L'/') {
        proxy.pop_back();
    }
    return proxy;
}

bool getOnce(HINTERNET connection, const std::wstring& path) {
    const unique_hinternet request(
        WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return false;
    }
    char body[4096];
    DWORD read = 0;
    // A successful read of zero bytes marks the end of the body. Reading that far lets WinHTTP
    // reuse the connection for the next request.
    while (WinHttpReadData(request.get(), body, sizeof body, &read) && read > 0) {
    }
    return true;
}

} // namespace

HINTERNET openSession() {
    const std::wstring proxy = proxyFromEnvironment();
    return proxy.empty() ? WinHttpOpen(L"velmora-baseline", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                         : WinHttpOpen(L"velmora-baseline", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                       proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
}

namespace {

// The host and the path with its query of `url`; false when it is not an address.
bool crack(const std::wstring& url, std::wstring& host, INTERNET_PORT& port, std::wstring& path) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 beside a null pointer asks WinHTTP to point into `url` instead of copying.
    // The parts are therefore not null-terminated and must be taken with their lengths.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        return false;
    }
    host.assign(parts.lpszHostName, parts.dwHostNameLength);
    port = parts.nPort;
    // For "/a?b=1" the path is "/a" and the extra info "?b=1"; the request needs both.
    path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
           std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    return true;
}

} // namespace

bool get(HINTERNET session, const std::wstring& url, int count) {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port = 0;
    if (!crack(url, host, port, path)) {
        return false;
    }
    const unique_hinternet connection(WinHttpConnect(session, host.c_str(), port, 0));
    if (!connection) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!getOnce(connection.get(), path)) {
            return false;
        }
    }
    return true;
}

int getEach(HINTERNET session, const std::wstring& url, int count, int gapMs) {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port = 0;
    if (!crack(url, host, port, path)) {
        return -1;
    }
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        // A connection handle per GET, as a client that starts each exchange afresh.
        const unique_hinternet connection(WinHttpConnect(session, host.c_str(), port, 0));
        if (connection && getOnce(connection.get(), path)) {
            ++answered;
        }
        // The pause starts once the request has ended and also follows the last one.
        Sleep(static_cast<DWORD>(gapMs));
    }
    return answered;
}

} // namespace velmora::bench
