// The tray's texts as the popup menu and the notification area take them: where a text
// of UTF-16 units may be cut, a title made literal and bounded for the menu, a tooltip
// cut to what the icon holds. Plain functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::tray {

// The tooltip's room: szTip holds 128 units with the terminator.
inline constexpr std::size_t kTipUnits = 127;
// The most UTF-16 units an item shows, its closing ellipsis included. Far wider than any
// screen, so nothing that can be seen is lost; a status line of a whole large page (a
// megabyte) would otherwise leave the menu unable to open, or stuck once open.
inline constexpr std::size_t kMenuUnits = 1024;

// Where a text of UTF-16 units is cut to at most `limit` of them: never between the
// halves of a surrogate pair.
[[nodiscard]] std::size_t cutPoint(std::u16string_view text, std::size_t limit) noexcept;

// A title as the menu shows it literally: "&" would otherwise mark a mnemonic, and each
// byte the menu cannot hold (NUL, which would end it, the other C0 controls, DEL: a tab
// would start the accelerator column) becomes U+FFFD, one unit as each of those bytes
// is. A title longer than kMenuUnits is cut there, never inside a character or a
// doubled "&", and ends with "\u2026". Every title can be shown.
[[nodiscard]] std::u16string menuText(std::string_view title);

// The tooltip as the icon holds it: at most kTipUnits units, never half a character.
// Nullopt for a text that cannot be converted.
[[nodiscard]] std::optional<std::u16string> tipText(std::string_view text);

} // namespace velmora::tray
