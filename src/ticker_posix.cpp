// The native half of ticker.h: blockForever, on the stopped periodic task's thread. The
// ticker itself is portable (ticker.cpp); the threads are in docs/ARCHITECTURE.md.
#include "ticker.h"

#include <unistd.h>

namespace velmora {

void blockForever() noexcept {
    for (;;) {
        ::pause();
    }
}

} // namespace velmora
