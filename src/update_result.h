// The outcome of one exchange with the update service.
#pragma once

#include <string>

namespace velmora {

// A moment on the local wall clock, as the status texts show it.
struct LocalTime {
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..59 (60 on a leap second)
};

// The current local wall-clock time (thread-safe).
[[nodiscard]] LocalTime localNow();

struct UpdateResult {
    bool ok = false;  // true exactly when code is "ok01"
    std::string code; // the trimmed answer, or "err_rede" when the request failed
    LocalTime at;     // when the exchange ended
};

} // namespace velmora
