#include "icon_data.h"

namespace velmora {

namespace {

// The bytes of velmora.ico, written by the build (cmake/embed_bytes.cmake).
constexpr unsigned char kIcon[] = {
#include "velmora_ico.inc"
};

} // namespace

std::span<const unsigned char> iconData() noexcept {
    return kIcon;
}

} // namespace velmora
