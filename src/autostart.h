// Start with Windows: the per-user value "Velmora" under
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run.
#pragma once

#include "error.h"

#include <optional>

namespace velmora {

// Writes (enable) or deletes (!enable) the value. No error exactly when the registry
// was changed; otherwise the system's status code unchanged. The key is never created.
[[nodiscard]] std::optional<Error> setAutostart(bool enable);

// True exactly when the value exists as REG_SZ or REG_EXPAND_SZ, whatever its data.
[[nodiscard]] bool isAutostart();

} // namespace velmora
