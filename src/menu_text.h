// The tray's texts as the popup menu and the notification area take them: where a text
// of UTF-16 units may be cut, a title made literal and bounded for the menu, a tooltip
// cut to what the icon holds. Plain functions of their arguments; any thread.
#pragma once

#include <cstddef>
#include <functional>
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

// A text as the menu shows it (menuText) cut in its middle: its first and last units
// kept, about `keep` of them in all (the first half rounded up), with "\u2026" between
// them, and never a character or a doubled "&" split at either side of the cut. A text
// of at most `keep` units is returned as it is. The end of a status line, the time of
// its exchange, so stays in view.
[[nodiscard]] std::u16string cutMiddle(std::u16string_view shown, std::size_t keep);

// A title as the menu shows it literally: "&" would otherwise mark a mnemonic, and each
// byte the menu cannot hold (NUL, which would end it, the other C0 controls, DEL: a tab
// would start the accelerator column) becomes U+FFFD, one unit as each of those bytes
// is. A title longer than kMenuUnits is cut in its middle to kMenuUnits units, its
// "\u2026" included (cutMiddle). Every title can be shown.
[[nodiscard]] std::u16string menuText(std::string_view title);

// How wide a text shown in the menu is, in any unit, as long as it is the one of `room`
// below; it grows with the text.
using TextWidth = std::function<long(std::u16string_view)>;

// A text as the menu shows it, cut in its middle (cutMiddle) to the most units whose
// width is at most `room`. A text that fits is returned as it is; where not even the
// ellipsis fits, the ellipsis alone.
[[nodiscard]] std::u16string fitWidth(std::u16string_view shown, long room, const TextWidth& width);

// The tooltip as the icon holds it: at most kTipUnits units, never half a character.
// Nullopt for a text that cannot be converted.
[[nodiscard]] std::optional<std::u16string> tipText(std::string_view text);

} // namespace velmora::tray
