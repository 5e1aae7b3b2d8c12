// The time-to-first-request baseline of the footprint benchmark: a program that does one
// WinHTTP GET and nothing else, built like velmora.exe.
//
//   baseline_get URL [COUNT [hold]]
//
// Sends COUNT GETs (default 1) one after another on one WinHTTP session, so that the
// connection may be kept open and reused between them, through the proxy that HTTPS_PROXY
// names when it is set. Each answer's body is read to its end and thrown away. Exits 0
// when every request got an answer; with "hold", it instead keeps its session open and
// sleeps until it is ended, so that what WinHTTP holds while idle can be measured.
#include "handle_win.h"

#include <windows.h>

#include <winhttp.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

VELMORA_HANDLE_TRAITS(InternetTraits, HINTERNET, nullptr, ::WinHttpCloseHandle);
using unique_hinternet = velmora::win::UniqueHandle<InternetTraits>;

std::wstring widen(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// "http://host:port/" or "host:port" as WinHTTP's proxy name "host:port"; empty if unset.
std::wstring proxyFromEnvironment() {
    wchar_t buf[512];
    DWORD n = GetEnvironmentVariableW(L"HTTPS_PROXY", buf, ARRAYSIZE(buf));
    if (n == 0 || n >= ARRAYSIZE(buf)) {
        n = GetEnvironmentVariableW(L"https_proxy", buf, ARRAYSIZE(buf));
    }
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
    while (WinHttpReadData(request.get(), body, sizeof body, &read) && read > 0) {
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::wstring url = widen(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    const bool hold = argc > 3 && std::strcmp(argv[3], "hold") == 0;

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        return 2;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    const std::wstring proxy = proxyFromEnvironment();
    const unique_hinternet session(
        proxy.empty() ? WinHttpOpen(L"velmora-baseline", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                      : WinHttpOpen(L"velmora-baseline", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                    proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return 1;
    }
    const unique_hinternet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (!getOnce(connection.get(), path)) {
            return 1;
        }
    }
    if (hold) {
        Sleep(INFINITE);
    }
    return 0;
}
