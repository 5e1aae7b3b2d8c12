// The mark that Windows 8 and later keep beside a Run value when the user switches the
// program's start off or on again outside it (Task Manager's Startup tab, the Startup
// page of Settings): a value of the same name under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run. While
// it disables the program, Windows leaves the Run value alone but does not run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora {

// The registry's type code REG_BINARY.
inline constexpr std::uint32_t kRegBinaryType = 3;
// The mark's size: the state in 4 bytes (02 or 03 first), then the time of the change
// (a FILETIME, 8 bytes).
inline constexpr std::size_t kStartupMarkSize = 12;

// True exactly when a value of this type and data is the mark in its disabling form:
// REG_BINARY, 12 bytes, the first of them odd (03 as Windows writes it). An even first
// byte (02) is the enabled form; a value of any other type or length is no mark of
// Windows' at all, and disables nothing.
[[nodiscard]] bool startupMarkDisables(std::uint32_t type,
                                       std::span<const std::uint8_t> data) noexcept;

} // namespace velmora
