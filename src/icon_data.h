// The program's icon as the tray takes it: an ICO container.
#pragma once

#include <vector>

namespace velmora {

// An ICO container with 256, 48, 32 and 16 pixel images, assembled afresh on each call from the
// program's own icon resources (the icon group 1 and its images, which Explorer shows), so
// that the file holds each image once. The caller owns the copy: the tray turns it
// into an icon at once, so it need not outlive that call. Empty when the resources cannot
// be read.
[[nodiscard]] std::vector<unsigned char> iconData() noexcept;

} // namespace velmora
