/*
 * Reads the local time of day from Windows, without its milliseconds.
 */
#include "update_result.h"

#include <windows.h>

namespace velmora {

LocalTime localNow() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return LocalTime{t.wHour, t.wMinute, t.wSecond};
}

} // namespace velmora
