// A menu item as the units outside the tray see it: a handle that names one item for
// the tray shell's operations. The status writers need only the two operations below,
// so they also run against a recorder in the native tests.
#pragma once

#include <string_view>

namespace velmora {

// The tray operations that status writers use. Both may be called from any thread;
// each call is applied whole.
class TrayUi {
  public:
    virtual void setItemTitle(int item, std::string_view title) = 0;
    virtual void setTooltip(std::string_view text) = 0;

  protected:
    ~TrayUi() = default;
};

struct MenuItem {
    TrayUi* ui = nullptr; // the shell the item belongs to
    int id = 0;           // the item's identifier within that shell

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

} // namespace velmora
