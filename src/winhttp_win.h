// WinHTTP's functions, bound at run time from System32's winhttp.dll, so that the DLL is
// not on the program's load-time import table (where Windows would look for it in the
// program's folder first). Include <winhttp.h> before this header.
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace velmora::win {

// One pointer per function used, typed by the system header's own declaration (its
// calling convention included, which the 32-bit build needs).
struct WinHttp {
    decltype(&::WinHttpOpen) open;
    decltype(&::WinHttpCloseHandle) closeHandle;
    decltype(&::WinHttpSetOption) setOption;
    decltype(&::WinHttpConnect) connect;
    decltype(&::WinHttpOpenRequest) openRequest;
    decltype(&::WinHttpSetStatusCallback) setStatusCallback;
    decltype(&::WinHttpSetTimeouts) setTimeouts;
    decltype(&::WinHttpSendRequest) sendRequest;
    decltype(&::WinHttpReceiveResponse) receiveResponse;
    decltype(&::WinHttpQueryHeaders) queryHeaders;
    decltype(&::WinHttpSetCredentials) setCredentials;
    decltype(&::WinHttpQueryDataAvailable) queryDataAvailable;
    decltype(&::WinHttpReadData) readData;
};

// The functions, bound on the first call and kept for the process's life (the DLL is
// never unloaded); null when winhttp.dll or any of them cannot be found. Safe on
// several threads at once.
[[nodiscard]] const WinHttp* winHttp() noexcept;

// An owner of a WinHTTP handle, closed through the bound functions.
struct BoundHinternetTraits {
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { winHttp()->closeHandle(h); } // bound, or h is null
};

} // namespace velmora::win
