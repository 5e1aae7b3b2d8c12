// The popup menu's items as the tray's callers have set them: their order, ids, titles,
// states and kept tooltips, and which of them the real menu has yet to be given. No
// Win32 call here: the tray keeps one MenuItems under its lock, any thread changes it
// there, and the main thread writes what is pending into the menu (tray_popup_win.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::tray {

struct MenuEntry {
    int id = 0; // 0 for a separator
    bool separator = false;
    bool disabled = false;
    bool checked = false;
    std::string title;
    std::string tooltip;  // kept, never shown
    bool inMenu = false;  // written into the menu
    bool changed = false; // changed since it was last written
};

class MenuItems {
  public:
    // Appends an enabled item below the others and returns its id. Ids count the items
    // alone (a separator needs none), so that the menu's commands keep their numbers
    // however the separators stand, and are never reused, not even after clear(), so
    // that the handles of an earlier run name nothing.
    int append(std::string_view title, std::string_view tooltip, bool checked);
    void appendSeparator();

    // Changes one item whole: `change` edits a copy, which then replaces the item.
    // False, and nothing changed, for an unknown id or a separator.
    template <class Change>
    bool change(int id, Change&& change) {
        MenuEntry* entry = find(id);
        if (entry == nullptr) {
            return false;
        }
        MenuEntry next = *entry;
        change(next);
        next.changed = true;
        *entry = std::move(next);
        return true;
    }

    // The item of `id` (never a separator), or null.
    [[nodiscard]] const MenuEntry* item(int id) const;

    // Hands every entry that is new or changed since it was last written to `write`, in
    // the menu's order, and counts it as written.
    template <class Write>
    void writePending(Write&& write) {
        for (MenuEntry& entry : entries_) {
            if (entry.inMenu && !entry.changed) {
                continue;
            }
            write(static_cast<const MenuEntry&>(entry));
            entry.inMenu = true;
            entry.changed = false;
        }
    }

    // Forgets every entry (a new run); ids go on counting.
    void clear() noexcept { entries_.clear(); }

  private:
    MenuEntry* find(int id);

    std::vector<MenuEntry> entries_;
    int nextId_ = 1;
};

} // namespace velmora::tray
