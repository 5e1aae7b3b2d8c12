// The popup menu written from the tray's items (menu_items.h): each new item inserted
// below the others, each changed one rewritten whole (its text, disabled state and check
// mark together). Main thread only, under the tray's lock: menu calls send no messages.
#pragma once

#include "menu_items.h"

#include <windows.h>

namespace velmora::tray {

// Writes every item that is new or changed into `menu`, in order.
void writeMenu(HMENU menu, MenuItems& items);

} // namespace velmora::tray
