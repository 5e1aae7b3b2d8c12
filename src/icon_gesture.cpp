// The icon's gesture rules (icon_gesture.h).
#include "icon_gesture.h"

namespace velmora::tray {

MenuAt IconGesture::onEvent(IconEvent event, std::uint64_t nowMs, bool menuOpen) noexcept {
    // Saved before last_ is overwritten, because the cases below compare with the event before
    // this one.
    const IconEvent previous = last_;
    if (event != IconEvent::mouseMove) {
        last_ = event;
    }
    if (menuOpen) {
        return MenuAt::none;
    }
    switch (event) {
    case IconEvent::leftUp:
    case IconEvent::rightUp:
        return MenuAt::pointer;
    case IconEvent::contextMenu:
        return previous == IconEvent::rightUp ? MenuAt::none : MenuAt::icon;
    case IconEvent::keySelect: {
        // If the first key selection was handled at 1000, a second directly after it is an echo at
        // 1499 but opens the menu at 1500.
        const bool echo = previous == IconEvent::keySelect && nowMs - keyHandledAt_ < kKeyEchoMs;
        return echo ? MenuAt::none : MenuAt::icon;
    }
    case IconEvent::mouseMove:
    case IconEvent::other:
        break;
    }
    return MenuAt::none;
}

void IconGesture::handled(IconEvent event, std::uint64_t nowMs, bool menuOpen) noexcept {
    // A key selection that arrived during an open menu does not move the start of the echo window.
    if (event == IconEvent::keySelect && !menuOpen) {
        keyHandledAt_ = nowMs;
    }
}

} // namespace velmora::tray
