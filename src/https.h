// The HTTPS client that the update exchange runs on: one GET with an overall time
// limit, over the system's own client (WinHTTP) with its TLS and certificate checks.
//
// Settings: TLS 1.2 (and 1.3 where the system's client supports it), never lower;
// certificate errors are never ignored; redirects followed to an https address only,
// failing at the tenth; gzip offered and decoded; no cookies; no credentials sent to
// the server; the proxy from HTTPS_PROXY unless NO_PROXY lists the host. All exchanges
// share one process-wide session and its pool of connections. The limits are the
// build's: build::exchangeLimit for the whole exchange, build::handshakeLimit for one
// TLS handshake (and the proxy tunnel before it).
#pragma once

#include "error.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmora::https {

class Response;

// A client for one exchange. Its time limit counts from the call of get().
class Client {
  public:
    // Sends one GET. A response whose body can be read, or the failure (address
    // refused, name resolution, connection, proxy, handshake, certificate, redirect
    // limit or refused redirect, or the time limit before the head of an answer).
    [[nodiscard]] Result<Response> get(std::string_view address) const;
};

// A response on its way in. Its end of life releases the connection.
class Response {
  public:
    struct Exchange;

    explicit Response(std::shared_ptr<Exchange> exchange) noexcept;
    Response(Response&&) noexcept;
    Response& operator=(Response&&) = delete;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    // Reads the body to its end, within the exchange's limit; decoded when the server
    // sent it gzip-encoded. What is kept and returned is the first body::kKeptLimit
    // bytes after decoding: the rest is read to the end all the same, and dropped.
    // When the reading stops early (the time limit, a broken connection, damaged
    // compressed data), what came before is the body.
    [[nodiscard]] std::string readToEnd();

  private:
    std::shared_ptr<Exchange> x_;
};

} // namespace velmora::https
