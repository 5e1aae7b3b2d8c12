// The menu's items (menu_items.h).
#include "menu_items.h"

#include <algorithm>
#include <utility>

namespace velmora::tray {

int MenuItems::append(std::string_view title, std::string_view tooltip, bool checked) {
    MenuEntry entry;
    entry.id = nextId_++;
    entry.checked = checked;
    entry.title = std::string(title);
    entry.tooltip = std::string(tooltip);
    entries_.push_back(std::move(entry));
    return entries_.back().id;
}

void MenuItems::appendSeparator() {
    MenuEntry entry;
    entry.separator = true;
    entries_.push_back(std::move(entry));
}

// The pointer leads into the vector, so a later append or clear can leave it dangling.
MenuEntry* MenuItems::find(int id) {
    // Separators keep id 0, so without the first test a default MenuItem's id would match one.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const MenuEntry& e) { return !e.separator && e.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

// The cast is sound because find() changes nothing and the result is const again.
const MenuEntry* MenuItems::item(int id) const {
    return const_cast<MenuItems*>(this)->find(id);
}

} // namespace velmora::tray
