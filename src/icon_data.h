// The program's icon: the bytes of src/velmora.ico, built into the program.
#pragma once

#include <span>

namespace velmora {

// An ICO container with 256, 48, 32 and 16 pixel images; lives as long as the program.
[[nodiscard]] std::span<const unsigned char> iconData() noexcept;

} // namespace velmora
