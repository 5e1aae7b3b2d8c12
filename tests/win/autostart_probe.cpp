// Turns the start-with-Windows value on from wherever this program lies, so that a test
// can see the path of another executable stored. Exit status: 0, or the system's code.
#include "autostart.h"

int main() {
    const velmora::Status status = velmora::setAutostart(true);
    if (status.ok()) {
        return 0;
    }
    return static_cast<int>(status.error().code == 0 ? 1 : status.error().code);
}
