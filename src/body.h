// The body of an answer as it comes in: decoded when it is gzip-encoded, and kept up to
// a limit counted after decoding. Whatever comes beyond the limit is still taken (and
// decoded, so that damage is still found where it lies) but dropped, so that a body of
// any size, or a small compressed one that inflates to gigabytes, holds no more memory
// than the limit while it is read to its end.
#pragma once

#include "gzip.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::body {

// What is kept of a body: 1 MiB, far more than the service's answers (a few bytes) or
// the status line shows, and enough for a whole web page.
inline constexpr std::size_t kKeptLimit = 1024 * 1024;

class Intake {
  public:
    explicit Intake(bool gzipped, std::size_t limit = kKeptLimit);

    // Takes the next piece of the body as it was received. Appends to `out` the
    // decoded bytes that still fit under the limit, counted over every piece taken;
    // the rest are dropped. False once the compressed data is damaged: nothing after
    // the damage is decoded (or appended) then.
    [[nodiscard]] bool take(std::string_view received, std::string& out);

  private:
    std::optional<gzip::Decoder> gunzip_;
    std::size_t room_; // what may still be kept
};

} // namespace velmora::body
