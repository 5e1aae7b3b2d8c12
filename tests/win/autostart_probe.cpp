// Turns the start-with-Windows value on from wherever this program lies, so that a test
// can see the path of another executable stored. Exit status: 0, or the system's code.
#include "autostart.h"

int main() {
    const auto error = velmora::setAutostart(true);
    return error ? static_cast<int>(error->code == 0 ? 1 : error->code) : 0;
}
