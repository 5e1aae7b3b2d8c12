#include "winhttp_win.h"

#include "dll_binding_win.h"

namespace velmora::win {

namespace {

template <class Fn>
bool bind(HMODULE module, const char* name, Fn& fn) noexcept {
    fn = exported<Fn>(module, name);
    return fn != nullptr;
}

// DLLs that WinHTTP and its helpers load on their first exchange through delay-loaded
// imports. Windows resolves those through the process's search (System32 only, see
// searchSystem32Only); Wine's loader resolves them through the search the process
// started with, the program's folder first. Loaded here from System32 beforehand, they
// are found loaded when they are asked for, and no file of that name beside the
// program is ever looked at. They stay loaded, as WinHTTP would keep them.
constexpr const wchar_t* kDelayLoaded[] = {L"crypt32.dll", L"secur32.dll", L"bcrypt.dll"};

const WinHttp* bindAll() noexcept {
    static WinHttp w{};
    for (const wchar_t* name : kDelayLoaded) {
        (void)systemLibrary(name);
    }
    const HMODULE m = systemLibrary(L"winhttp.dll");
    const bool all =
        m != nullptr && bind(m, "WinHttpOpen", w.open) &&
        bind(m, "WinHttpCloseHandle", w.closeHandle) && bind(m, "WinHttpSetOption", w.setOption) &&
        bind(m, "WinHttpConnect", w.connect) && bind(m, "WinHttpOpenRequest", w.openRequest) &&
        bind(m, "WinHttpSetStatusCallback", w.setStatusCallback) &&
        bind(m, "WinHttpSetTimeouts", w.setTimeouts) &&
        bind(m, "WinHttpSendRequest", w.sendRequest) &&
        bind(m, "WinHttpReceiveResponse", w.receiveResponse) &&
        bind(m, "WinHttpQueryHeaders", w.queryHeaders) &&
        bind(m, "WinHttpSetCredentials", w.setCredentials) &&
        bind(m, "WinHttpQueryDataAvailable", w.queryDataAvailable) &&
        bind(m, "WinHttpReadData", w.readData);
    return all ? &w : nullptr;
}

} // namespace

const WinHttp* winHttp() noexcept {
    static const WinHttp* const bound = bindAll();
    return bound;
}

} // namespace velmora::win
