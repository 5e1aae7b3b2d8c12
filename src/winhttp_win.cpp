#include "winhttp_win.h"

#include "dll_binding_win.h"

namespace velmora::win {

namespace {

template <class Fn>
bool bind(HMODULE module, const char* name, Fn& fn) noexcept {
    fn = exported<Fn>(module, name);
    return fn != nullptr;
}

const WinHttp* bindAll() noexcept {
    static WinHttp w{};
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
