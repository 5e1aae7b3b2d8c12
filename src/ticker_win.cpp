// The Windows half of ticker.h: blockForever, on the stopped periodic task's thread. The
// ticker itself is portable (ticker.cpp); the threads are in docs/ARCHITECTURE.md.
#include "ticker.h"

#include <windows.h>

namespace velmora {

void blockForever() noexcept {
    // A plain kernel wait: nothing of the C++ runtime is involved in a thread that the
    // process's exit will end.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

} // namespace velmora
