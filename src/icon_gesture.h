// Which notification of the tray icon opens the popup menu, and where: the rules of the
// icon's mouse and keyboard gestures, with no Win32 call in them. The tray's window
// procedure owns the one IconGesture of a run and calls it on the main thread alone; it
// holds no lock.
//
// The menu opens once per gesture, whether by mouse or keyboard:
// - The release of either mouse button opens it at the pointer. The notification area
//   follows a left release with NIN_SELECT and a right release with WM_CONTEXTMENU; these
//   belong to the click and open nothing.
// - Enter or Space on the icon (NIN_KEYSELECT) opens it at the icon. Some versions of the
//   shell report Enter twice in a row; a key selection that directly follows another
//   within kKeyEchoMs of the end of its handling is that second copy and opens nothing.
// - Shift+F10 or the menu key (WM_CONTEXTMENU) opens it at the icon. A context-menu event
//   is the mouse's rather than the keyboard's exactly when the icon's previous event,
//   moves aside, was a right-button release: the shell sends it right after that release.
// - While a menu is open nothing opens another; events still count as the previous event
//   for the rules above.
#pragma once

#include <cstdint>

namespace velmora::tray {

// The icon's events as the rules tell them apart.
enum class IconEvent {
    mouseMove,
    leftUp,
    rightUp,
    keySelect,   // NIN_KEYSELECT: Enter or Space
    contextMenu, // WM_CONTEXTMENU: Shift+F10, the menu key, or after a right release
    other,       // a button press, a double click, NIN_SELECT, ...
};

// Where a menu opens for an event.
enum class MenuAt { none, pointer, icon };

class IconGesture {
  public:
    // The second copy of a doubled Enter comes within this time after the menu that the
    // first copy opened has closed.
    static constexpr std::uint64_t kKeyEchoMs = 500;

    // Where the menu opens for `event`, which arrives at `nowMs` (a millisecond clock)
    // while a menu is open or not.
    [[nodiscard]] MenuAt onEvent(IconEvent event, std::uint64_t nowMs, bool menuOpen) noexcept;

    // The event's handling has ended at `nowMs`: its menu, if one opened, has closed.
    // `menuOpen` is what onEvent was told.
    void handled(IconEvent event, std::uint64_t nowMs, bool menuOpen) noexcept;

  private:
    IconEvent last_ = IconEvent::other; // the last event other than a move
    std::uint64_t keyHandledAt_ = 0;    // when the last key selection was handled
};

} // namespace velmora::tray
