/*
 * Recognises a startup mark in its disabling form; the size test guards the read of the first
 * byte.
 */
#include "startup_mark.h"

namespace velmora {

bool startupMarkDisables(std::uint32_t type, std::span<const std::uint8_t> data) noexcept {
    return type == kRegBinaryType && data.size() == kStartupMarkSize && (data[0] & 1U) != 0;
}

} // namespace velmora
