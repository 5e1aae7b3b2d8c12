#include "ticker.h"

#include <unistd.h>

namespace velmora {

void blockForever() noexcept {
    for (;;) {
        ::pause();
    }
}

} // namespace velmora
