// The popup menu written from the items (tray_menu_win.h).
#include "tray_menu_win.h"

#include "menu_text.h"

#include <string>

namespace velmora::tray {

// Takes each pending entry by kind: a separator is appended, a line already in the menu is updated
// in place, and a new line goes to the end.
void writeMenu(HMENU menu, MenuItems& items) {
    items.writePending([menu](const MenuEntry& entry) {
        if (entry.separator) {
            (void)::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            return;
        }
        const std::u16string shown = menuText(entry.title);
        // A writable copy, since dwTypeData is a non-const pointer; it must outlive the menu call
        // below.
        std::wstring text(shown.begin(), shown.end());
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_STATE;
        info.fState = (entry.disabled ? MFS_DISABLED : MFS_ENABLED) |
                      (entry.checked ? MFS_CHECKED : MFS_UNCHECKED);
        info.dwTypeData = text.data();
        // Found by id, not position, so separators in between do not matter.
        if (entry.inMenu) {
            (void)::SetMenuItemInfoW(menu, static_cast<UINT>(entry.id), FALSE, &info);
            return;
        }
        // Only an insertion sets the id, which later updates look up. With three lines present,
        // the new one gets position 3, below them.
        info.fMask |= MIIM_ID | MIIM_FTYPE;
        info.fType = MFT_STRING;
        info.wID = static_cast<UINT>(entry.id);
        (void)::InsertMenuItemW(menu, static_cast<UINT>(::GetMenuItemCount(menu)), TRUE, &info);
    });
}

} // namespace velmora::tray
