// The tray's texts and what the menu and the notification area must be given for them:
// one table for the native tests of the text rules and for the Wine tests of the tray
// that shows them.
#pragma once

#include <string>
#include <vector>

namespace velmora::test {

struct TextCase {
    std::string text;     // as the program sets it (UTF-8)
    std::u16string shown; // what the menu or the notification area is given
};

// Titles with "&", which the menu would take for a mnemonic.
[[nodiscard]] std::vector<TextCase> ampersandTitles();
// Titles with bytes a menu item cannot hold (NUL, the other C0 controls, DEL), each shown
// as U+FFFD, also beside "&" and at the bound.
[[nodiscard]] std::vector<TextCase> controlTitles();
// Titles at and past the menu's bound of 1024 units, its ellipsis included.
[[nodiscard]] std::vector<TextCase> longTitles();
// Tooltips at and past the icon's 127 units.
[[nodiscard]] std::vector<TextCase> tooltips();

} // namespace velmora::test
