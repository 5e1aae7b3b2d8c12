// MenuMeasure: how wide the popup menu's lines are where it opens. It takes the monitor
// that holds a point, that monitor's work area and DPI, and the system's menu font at
// that DPI, so that menu_text.h's fitWidth can keep every line, and so the menu, within
// the screen. Main thread, like the popup.
#pragma once

#include "handle_win.h"
#include "menu_text.h"

#include <windows.h>

#include <string_view>

namespace velmora::tray {

class MenuMeasure {
  public:
    // The measure at the monitor nearest to `at` (screen coordinates).
    explicit MenuMeasure(POINT at) noexcept;

    // The widest a line's text may be, in pixels: the work area's width less the menu's
    // frame, its check-mark column and its margins.
    [[nodiscard]] long room() const noexcept { return room_; }

    // A text's width in the menu font, in pixels.
    [[nodiscard]] long width(std::u16string_view text) const noexcept;

    // width() as fitWidth takes it; the measure must outlive it.
    [[nodiscard]] TextWidth widthFunction() const;

  private:
    win::unique_hfont font_;
    win::unique_hdc dc_; // a memory DC of the screen's kind, the font selected; goes first
    long room_ = 0;
};

} // namespace velmora::tray
