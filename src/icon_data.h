// The program's icon as the tray shell takes it: an ICO container.
#pragma once

#include <span>

namespace velmora {

// An ICO container with 256, 48, 32 and 16 pixel images, assembled on first use from the
// program's own icon resources (the icon group 1 and its images, which Explorer shows), so
// that the file holds each image once. Lives as long as the program; empty when the
// resources cannot be read.
[[nodiscard]] std::span<const unsigned char> iconData() noexcept;

} // namespace velmora
