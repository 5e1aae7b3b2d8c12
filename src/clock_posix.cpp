/*
 * Converts the system's current time to local hours, minutes and seconds.
 */
#include "update_result.h"

#include <ctime>

namespace velmora {

LocalTime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    return LocalTime{t.tm_hour, t.tm_min, t.tm_sec};
}

} // namespace velmora
