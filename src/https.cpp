// The HTTPS client on WinHTTP.
//
// Each exchange runs its blocking WinHTTP calls on a worker thread of its own, while
// the caller waits for the head and then the body against one deadline (and, during
// a TLS handshake, the handshake's own limit), with the program's steady wait. When a
// limit passes, the caller leaves with what has arrived; the worker's calls carry
// time-outs recomputed from the same deadline, so it ends about then too, closing its
// handles on the way out.
#include <windows.h>
#include <winhttp.h>

#include "https.h"

#include "body.h"
#include "build_config.h"
#include "dll_binding_win.h"
#include "proxy_env.h"
#include "rwlock.h"
#include "steady_wait.h"
#include "text_win.h"
#include "web_address.h"
#include "winhttp_win.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

namespace velmora::https {

using Clock = SteadyEvent::Clock;
using std::chrono::milliseconds;

struct Response::Exchange {
    enum class Phase { waiting, body, done, failed };

    // Set once before the worker starts.
    Clock::time_point deadline;

    // The worker sets it after each change below that the caller waits for.
    SteadyEvent changed;

    RwLock m; // guards the rest
    Phase phase = Phase::waiting;
    std::optional<Clock::time_point> handshakeSince; // a TLS handshake under way
    DWORD error = 0;
    std::string body;
    bool abandoned = false; // the caller has gone: stop reading

    [[nodiscard]] DWORD remainingMs() const noexcept {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        return left.count() <= 0 ? 1 : static_cast<DWORD>(left.count());
    }
};

namespace {

using Exchange = Response::Exchange;
using Phase = Exchange::Phase;
// WinHTTP's functions come as `api`, a table that Client::get has found bound: it starts
// no exchange without one.

// --- the sessions ----------------------------------------------------------------------

// TLS 1.3 only where the system's client handles it: Windows 11 (build 22000) and
// later. Wine accepts the flag, but every handshake then fails; Wine is told by its
// ntdll's own export, which is only looked for, never called.
constexpr wchar_t kNtdll[] = L"ntdll.dll";
constexpr char kRtlGetVersion[] = "RtlGetVersion";
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
bool tls13Supported() noexcept {
    const HMODULE ntdll = ::GetModuleHandleW(kNtdll);
    if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        return false;
    }
    const auto fn = win::bound<RtlGetVersionFn, kNtdll, kRtlGetVersion>();
    if (fn == nullptr) {
        return false;
    }
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (fn(&v) != 0) {
        return false;
    }
    return v.dwMajorVersion > 10 || (v.dwMajorVersion == 10 && v.dwBuildNumber >= 22000);
}

std::wstring userAgent() {
    return text::wide("Velmora/" + std::string(build::version) + " (Windows; WinHTTP)")
        .value_or(L"Velmora");
}

HINTERNET openSession(const win::WinHttp& api, const std::wstring* proxyName) noexcept {
    HINTERNET s = api.open(
        userAgent().c_str(),
        proxyName ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        proxyName ? proxyName->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (s == nullptr) {
        return nullptr;
    }
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (tls13Supported()) {
        protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    }
    if (!api.setOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        // Without the protocol floor the session could offer TLS 1.0: not usable.
        api.closeHandle(s);
        return nullptr;
    }
    // HTTP/2 where the system offers it; refused (and so HTTP/1.1) elsewhere.
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    (void)api.setOption(s, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    return s;
}

// The process-wide sessions, one for direct connections and one per proxy named in
// the environment; each holds its own pool of connections. They are made on first
// use and never closed: a detached update may still be using one while the process
// ends, so there is deliberately no destructor here.
HINTERNET sessionFor(const win::WinHttp& api, const proxy::Proxy* p) {
    struct Sessions {
        RwLock m;
        HINTERNET direct = nullptr;
        std::map<std::wstring, HINTERNET> viaProxy;
    };
    static Sessions* const sessions = new Sessions; // never freed, see above
    const std::unique_lock lock(sessions->m);
    if (!p) {
        if (sessions->direct == nullptr) {
            sessions->direct = openSession(api, nullptr);
        }
        return sessions->direct;
    }
    const bool v6 = p->host.find(':') != std::string::npos;
    const auto name =
        text::wide((v6 ? "[" + p->host + "]" : p->host) + ":" + std::to_string(p->port));
    if (!name) {
        return nullptr;
    }
    HINTERNET& s = sessions->viaProxy[*name];
    if (s == nullptr) {
        s = openSession(api, &*name);
    }
    return s;
}

// --- one exchange, on its worker thread ----------------------------------------------

// The connection phase of a hop (TCP connect, the proxy tunnel, the TLS handshake)
// runs from CONNECTING_TO_SERVER to SENDING_REQUEST: the handshake limit applies to
// it. (Wine reports CONNECTED_TO_SERVER only after the handshake, Windows after the
// TCP connect, so that notification cannot mark the handshake's start.)
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (x == nullptr) {
        return;
    }
    {
        const std::unique_lock lock(x->m);
        if (status == WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER) {
            x->handshakeSince = Clock::now();
        } else if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
            x->handshakeSince.reset();
        }
    }
    x->changed.set();
}

bool setDword(const win::WinHttp& api, HINTERNET h, DWORD option, DWORD value) noexcept {
    return api.setOption(h, option, &value, sizeof value) != FALSE;
}

constexpr int kRedirectLimit = 10; // the tenth redirect fails the exchange

bool isRedirect(int status) noexcept {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> queryText(const win::WinHttp& api, HINTERNET request, DWORD what) {
    DWORD size = 0;
    api.queryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                     WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return std::nullopt;
    }
    std::wstring w(size / sizeof(wchar_t) + 1, L'\0');
    if (!api.queryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, w.data(), &size,
                          WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    w.resize(size / sizeof(wchar_t));
    return text::narrow(w);
}

// Reads the body into the exchange as it arrives, until its end, the deadline, the
// caller's leaving, a broken connection or damaged compressed data. What lies beyond
// the kept limit is read all the same, and dropped: the exchange ends when it would
// have ended, holding at most the limit.
void readBody(const win::WinHttp& api, Exchange& x, HINTERNET request, bool gzipped) {
    body::Intake intake(gzipped);
    static constexpr DWORD kChunk = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::string decoded;
    for (;;) {
        {
            const std::shared_lock lock(x.m);
            if (x.abandoned) {
                return;
            }
        }
        if (Clock::now() >= x.deadline) {
            return;
        }
        setDword(api, request, WINHTTP_OPTION_RECEIVE_TIMEOUT, x.remainingMs());
        // Ask what has arrived first: a read of a whole buffer would wait for all of it.
        DWORD available = 0;
        if (!api.queryDataAvailable(request, &available)) {
            return;
        }
        DWORD n = 0;
        if (available > 0 &&
            !api.readData(request, buffer.get(), std::min(available, kChunk), &n)) {
            return;
        }
        if (n == 0) {
            return;
        }
        decoded.clear();
        const bool sound = intake.take(std::string_view(buffer.get(), n), decoded);
        if (!decoded.empty()) {
            const std::unique_lock lock(x.m);
            x.body += decoded;
        }
        if (!sound) {
            return;
        }
    }
}

enum class Outcome { failed, body };

// Everything from the first connection to the end of the body. The handles are
// closed when this returns, before the outcome is published, so that the connection
// is back in the pool by the time the caller sees the end.
Outcome fetch(const win::WinHttp& api, Exchange& x, web::Address address,
              const proxy::Variables& variables) {
    const auto fail = [&x](DWORD error) {
        const std::unique_lock lock(x.m);
        x.error = error;
        return Outcome::failed;
    };
    for (int redirects = 0;; ++redirects) {
        if (address.scheme != "https") {
            // Never follow to plain http: the query carries the password.
            return fail(ERROR_WINHTTP_REDIRECT_FAILED);
        }
        // Each hop's host decides; a proxy value that cannot be used fails only the hops
        // that NO_PROXY does not send direct.
        const proxy::Route route = proxy::routeFor(variables, address.host, address.port);
        if (route.via == proxy::Route::Via::unusableProxy) {
            return fail(ERROR_WINHTTP_INVALID_URL);
        }
        const bool direct = route.via == proxy::Route::Via::direct;
        const HINTERNET session = sessionFor(api, direct ? nullptr : &route.proxy);
        const auto host = text::wide(address.host);
        const auto target = text::wide(address.target);
        if (session == nullptr || !host || !target) {
            return fail(ERROR_WINHTTP_INTERNAL_ERROR);
        }
        const win::BoundHinternet connection(
            api, api.connect(session, host->c_str(), static_cast<INTERNET_PORT>(address.port), 0));
        if (!connection) {
            return fail(::GetLastError());
        }
        const win::BoundHinternet request(
            api,
            api.openRequest(connection.get(), L"GET", target->c_str(), nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request) {
            return fail(::GetLastError());
        }
        const HINTERNET r = request.get();
        // No cookies kept or sent; redirects are followed here, where each hop is
        // judged; no logon credentials offered to any server.
        if (!setDword(api, r, WINHTTP_OPTION_DISABLE_FEATURE,
                      WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS) ||
            !setDword(api, r, WINHTTP_OPTION_AUTOLOGON_POLICY,
                      WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
            return fail(::GetLastError());
        }
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&x);
        api.setOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        api.setStatusCallback(
            r, onStatus,
            WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
        int status = 0;
        for (int attempt = 0;; ++attempt) {
            // Every phase gets what is left of the overall limit; the handshake limit is
            // kept by the caller's watch (see onStatus), the overall one by both.
            const DWORD left = x.remainingMs();
            api.setTimeouts(r, static_cast<int>(left), static_cast<int>(left),
                            static_cast<int>(left), static_cast<int>(left));
            setDword(api, r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, left);
            if (!api.sendRequest(r, L"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                                 WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
                !api.receiveResponse(r, nullptr)) {
                return fail(::GetLastError());
            }
            DWORD value = 0;
            DWORD size = sizeof value;
            if (!api.queryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                  WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                                  WINHTTP_NO_HEADER_INDEX)) {
                return fail(::GetLastError());
            }
            status = static_cast<int>(value);
            // A proxy asking for its credentials: answer it once with those of the URL.
            if (status == 407 && attempt == 0 && !direct && !route.proxy.user.empty()) {
                const auto user = text::wide(route.proxy.user);
                const auto password = text::wide(route.proxy.password);
                if (user && password &&
                    api.setCredentials(r, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                       user->c_str(), password->c_str(), nullptr)) {
                    continue;
                }
            }
            break;
        }
        if (status == 407 && !direct) {
            return fail(ERROR_WINHTTP_LOGIN_FAILURE); // the proxy refused us
        }

        if (isRedirect(status)) {
            const auto location = queryText(api, r, WINHTTP_QUERY_LOCATION);
            if (location) {
                if (redirects + 1 >= kRedirectLimit) {
                    return fail(ERROR_WINHTTP_REDIRECT_FAILED);
                }
                const auto next = web::resolveLocation(address, *location);
                if (!next) {
                    return fail(ERROR_WINHTTP_INVALID_URL);
                }
                address = *next;
                continue; // this hop's handles close here
            }
        }

        {
            const std::unique_lock lock(x.m);
            x.phase = Phase::body;
        }
        x.changed.set();
        const std::string encoding =
            text::asciiLower(queryText(api, r, WINHTTP_QUERY_CONTENT_ENCODING).value_or(""));
        readBody(api, x, r, encoding == "gzip" || encoding == "x-gzip");
        return Outcome::body;
    }
}

void work(const win::WinHttp& api, std::shared_ptr<Exchange> x, web::Address address,
          proxy::Variables variables) noexcept {
    Outcome outcome = Outcome::failed;
    try {
        outcome = fetch(api, *x, std::move(address), variables);
    } catch (...) {
        // Out of memory on the way: the exchange counts as failed (or broken off).
        const std::shared_lock lock(x->m);
        outcome = x->phase == Phase::body ? Outcome::body : Outcome::failed;
    }
    {
        const std::unique_lock lock(x->m);
        x->phase = outcome == Outcome::failed ? Phase::failed : Phase::done;
    }
    x->changed.set();
}

Error failure(DWORD code) {
    return Error{static_cast<std::uint32_t>(code),
                 "exchange failed (WinHTTP " + std::to_string(code) + ")"};
}

} // namespace

Result<Response> Client::get(std::string_view address) const {
    try {
        // The one check of the table; everything below is handed it by reference.
        const win::WinHttp* const api = win::winHttp();
        if (api == nullptr) {
            return Result<Response>::failure(failure(ERROR_MOD_NOT_FOUND));
        }
        auto parsed = web::parseAddress(address);
        if (!parsed || parsed->scheme != "https") {
            return Result<Response>::failure(failure(ERROR_WINHTTP_INVALID_URL));
        }
        auto x = std::make_shared<Exchange>();
        x->deadline = Clock::now() + build::exchangeLimit;
        // The table lives as long as the process, as the detached worker may.
        std::thread(work, std::cref(*api), x, std::move(*parsed), proxy::fromEnvironment())
            .detach();

        for (;;) {
            auto until = x->deadline;
            {
                const std::unique_lock lock(x->m);
                if (x->phase == Phase::failed) {
                    return Result<Response>::failure(failure(x->error));
                }
                if (x->phase != Phase::waiting) {
                    break;
                }
                if (x->handshakeSince) {
                    until = std::min(until, *x->handshakeSince + build::handshakeLimit);
                }
                if (Clock::now() >= until) {
                    x->abandoned = true;
                    return Result<Response>::failure(failure(ERROR_WINHTTP_TIMEOUT));
                }
            }
            (void)x->changed.waitUntil(until);
        }
        return Result<Response>::success(Response(std::move(x)));
    } catch (...) {
        // No thread, or no memory: the request was not made.
        return Result<Response>::failure(failure(ERROR_NOT_ENOUGH_MEMORY));
    }
}

Response::Response(std::shared_ptr<Exchange> exchange) noexcept : x_(std::move(exchange)) {}
Response::Response(Response&&) noexcept = default;
Response::~Response() {
    if (x_) {
        const std::unique_lock lock(x_->m);
        x_->abandoned = true; // the worker stops reading and closes the connection
    }
}

std::string Response::readToEnd() {
    if (!x_) {
        return {};
    }
    for (;;) {
        {
            const std::unique_lock lock(x_->m);
            if (x_->phase == Phase::done || Clock::now() >= x_->deadline) {
                x_->abandoned = true;
                return std::move(x_->body);
            }
        }
        (void)x_->changed.waitUntil(x_->deadline);
    }
}

} // namespace velmora::https
