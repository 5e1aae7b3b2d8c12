// A menu item as the units outside the tray see it: a handle that names one item for
// the tray's operations (tray.h).
#pragma once

namespace velmora {

struct MenuItem {
    int id = 0; // the item's identifier within the tray's menu; 0 names none

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

} // namespace velmora
