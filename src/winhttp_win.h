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
// several threads at once. The caller checks the result once and hands the table on by
// reference.
[[nodiscard]] const WinHttp* winHttp() noexcept;

// An owner of a WinHTTP handle, closed through the table that opened it.
class BoundHinternet {
  public:
    BoundHinternet(const WinHttp& api, HINTERNET h) noexcept : api_(&api), h_(h) {}
    BoundHinternet(const BoundHinternet&) = delete;
    BoundHinternet& operator=(const BoundHinternet&) = delete;
    ~BoundHinternet() {
        if (h_ != nullptr) {
            (void)api_->closeHandle(h_);
        }
    }

    [[nodiscard]] HINTERNET get() const noexcept { return h_; }
    [[nodiscard]] explicit operator bool() const noexcept { return h_ != nullptr; }

  private:
    const WinHttp* api_;
    HINTERNET h_;
};

} // namespace velmora::win
