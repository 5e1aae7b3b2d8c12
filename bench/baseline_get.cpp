// The time-to-first-request baseline of the footprint benchmark: a program that does one
// WinHTTP GET and nothing else, built like velmora.exe.
//
//   baseline_get URL [COUNT [hold]]
//   baseline_get URL COUNT soak LIMIT_MS [GAP_MS]
//
// Sends COUNT GETs (default 1) one after another on one WinHTTP session, so that the
// connection may be kept open and reused between them, through the proxy that HTTPS_PROXY
// names when it is set. Each answer's body is read to its end and thrown away. Exits 0
// when every request got an answer; with "hold", it instead keeps its session open and
// sleeps until it is ended, so that what WinHTTP holds while idle can be measured.
// With "soak" (the soak benchmark's baseline), every GET is sent whatever the ones
// before met, each bounded by LIMIT_MS through the session's time-outs and GAP_MS after
// the one before, and the program then holds its session open as with "hold".
#include "winhttp_get.h"

#include "hinternet_win.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, nullptr, 0);
    if (n <= 0) {
        return 2;
    }
    std::wstring url(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, url.data(), n);
    url.resize(static_cast<std::size_t>(n - 1));
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    const bool hold = argc > 3 && std::strcmp(argv[3], "hold") == 0;
    const bool soak = argc > 4 && std::strcmp(argv[3], "soak") == 0;

    const velmora::win::unique_hinternet session(velmora::bench::openSession());
    if (soak) {
        const int limit = std::atoi(argv[4]);
        if (!session || !WinHttpSetTimeouts(session.get(), limit, limit, limit, limit) ||
            velmora::bench::getEach(session.get(), url, count, argc > 5 ? std::atoi(argv[5]) : 0) <
                0) {
            return 1;
        }
        Sleep(INFINITE);
    }
    if (!session || !velmora::bench::get(session.get(), url, count)) {
        return 1;
    }
    if (hold) {
        Sleep(INFINITE);
    }
    return 0;
}
