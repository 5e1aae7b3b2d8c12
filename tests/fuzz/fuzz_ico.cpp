// The ICO directory reader on any bytes: what it accepts lies within the bytes, and its
// resource form matches the entries.
#include "ico.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    const auto dir = velmora::ico::readDirectory(bytes);
    if (!dir) {
        return 0;
    }
    const std::size_t n = dir->entries.size();
    if (n == 0 || n != static_cast<std::size_t>(data[4] | data[5] << 8) ||
        dir->group.size() != 6 + 14 * n) {
        std::abort();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = dir->entries[i];
        if (e.size == 0 || e.offset > size || e.size > size - e.offset) {
            std::abort();
        }
        const unsigned char* g = dir->group.data() + 6 + 14 * i;
        const std::uint8_t* d = data + 6 + 16 * i;
        for (int k = 0; k < 12; ++k) {
            if (g[k] != d[k]) {
                std::abort();
            }
        }
        if (static_cast<std::size_t>(g[12] | g[13] << 8) != i + 1) {
            std::abort();
        }
    }
    return 0;
}
