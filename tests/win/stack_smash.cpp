// Built like the program's own code, with the stack protector, for the stack guard's
// tests (stack_guard_test.cpp):
//   stack_smash guard   exits with the guard value this process was given (its low half)
//   stack_smash smash   overruns a buffer on the stack, byte by byte where no checked copy
//                       sees it: the guard in the frame must end the process
//   stack_smash copy    a copy whose checked form (_FORTIFY_SOURCE) sees it overrun
#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// The length comes from outside, so that the compiler cannot see the overrun coming.
__attribute__((noinline)) int overrun(const char* text, std::size_t length) {
    char buffer[16];
    char* volatile to = buffer; // hidden from the checked copies
    for (std::size_t i = 0; i < length; ++i) {
        to[i] = text[i];
    }
    return to[length - 1];
}

__attribute__((noinline)) int overrunCopy(const char* text, std::size_t length) {
    char buffer[16];
    std::memcpy(static_cast<void*>(buffer), text, length);
    volatile char sink = buffer[length - 1];
    return sink;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "guard") == 0) {
        return static_cast<int>(static_cast<std::uint32_t>(__stack_chk_guard));
    }
    static char text[64];
    std::memset(text, 'x', sizeof text);
    volatile std::size_t length = sizeof text;
    if (argc == 2 && std::strcmp(argv[1], "smash") == 0) {
        return overrun(text, length);
    }
    if (argc == 2 && std::strcmp(argv[1], "copy") == 0) {
        return overrunCopy(text, length);
    }
    return 2;
}
