// Start with Windows: the per-user value "Velmora" under
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run, and the mark of the same name
// with which Windows records that the user switched that start off outside the program
// (see startup_mark.h).
#pragma once

#include "error.h"

namespace velmora {

// enable: writes the Run value, then removes a mark that disables it. No error exactly
// when Windows will now start the program; otherwise the system's status code
// unchanged (the Run value may then be written while the mark still holds it back).
// !enable: deletes the Run value, and a disabling mark with it, so that none holds a
// later start back; no error exactly when the Run value was deleted and no disabling
// mark is left. No key is ever created.
[[nodiscard]] Status setAutostart(bool enable);

// The last step of removing a disabling mark, once it has been read: deletes the mark's
// value. Task Manager may delete the value, or its key, between that read and this step;
// a mark gone either way counts as removed. Otherwise the system's status code unchanged.
[[nodiscard]] Status deleteStartupMark();

// True exactly when the Run value exists as REG_SZ or REG_EXPAND_SZ, whatever its data,
// and no mark disables it: whether Windows will start the program at the next logon.
[[nodiscard]] bool isAutostart();

} // namespace velmora
