// The test side of the local stand-in service (service/standin.py): where its
// listeners are, and its plain-HTTP control API.
#pragma once

#include <string>
#include <string_view>

namespace velmora::test {

class StandIn {
  public:
    // The stand-in whose state folder VELMORA_STANDIN_DIR names (a Unix or Windows
    // path). Fails the calling test when there is none.
    static const StandIn& get();

    // The port of a listener of endpoints.json ("https", "proxy", "control", ...).
    [[nodiscard]] int port(std::string_view listener) const;
    // "https://localhost:<port of listener><target>"
    [[nodiscard]] std::string url(std::string_view listener, std::string_view target) const;

    // The control API; each returns the reply's body ("" when the call failed, which
    // also fails the calling test).
    std::string behave(std::string_view json) const;                        // POST /behaviour
    std::string proxyAuth(std::string_view json) const;                     // POST /proxy
    std::string reset() const;                                              // POST /reset
    std::string service(std::string_view json) const;                       // POST /service
    [[nodiscard]] std::string requests(std::string_view filter = {}) const; // GET /requests?...
    // One counter of GET /stats ("connections", "handshakes", "requests", "connects").
    [[nodiscard]] long stat(std::string_view name) const;

    [[nodiscard]] const std::string& dir() const noexcept { return dir_; }

  private:
    std::string call(const wchar_t* verb, std::string_view path, std::string_view body) const;
    std::string dir_;
    std::string endpoints_;
};

// The bytes of `s` as upper-case hex, for comparing raw bytes in messages.
[[nodiscard]] std::string hex(std::string_view s);

} // namespace velmora::test
