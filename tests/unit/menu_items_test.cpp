// The menu's items as the tray stores them: ids for items alone and never reused, each
// change applied whole, and what the menu has yet to be given, in order.
#include "menu_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::tray {
namespace {

// What writePending hands over, as "id:title[/d][/c][ new]" or "-" for a separator.
std::vector<std::string> pending(MenuItems& items) {
    std::vector<std::string> out;
    items.writePending([&](const MenuEntry& e) {
        if (e.separator) {
            out.push_back("-");
            return;
        }
        out.push_back(std::to_string(e.id) + ":" + e.title + (e.disabled ? "/d" : "") +
                      (e.checked ? "/c" : "") + (e.inMenu ? "" : " new"));
    });
    return out;
}

TEST(MenuItems, IdsCountItemsAloneAndAreNeverReused) {
    MenuItems items;
    EXPECT_EQ(items.append("Carregando...", "", false), 1);
    items.appendSeparator();
    EXPECT_EQ(items.append("Atualizar agora", "Forcar atualizacao do IP", false), 2);
    EXPECT_EQ(items.append("Iniciar com o Windows", "", true), 3);
    EXPECT_EQ(pending(items),
              (std::vector<std::string>{"1:Carregando... new", "-", "2:Atualizar agora new",
                                        "3:Iniciar com o Windows/c new"}));
    EXPECT_TRUE(pending(items).empty()) << "written once";
    ASSERT_NE(items.item(2), nullptr);
    EXPECT_EQ(items.item(2)->tooltip, "Forcar atualizacao do IP");
    EXPECT_EQ(items.item(0), nullptr) << "a separator is no item";

    // A new run: the old handles name nothing, the new ones go on counting.
    items.clear();
    EXPECT_EQ(items.item(1), nullptr);
    EXPECT_FALSE(items.change(1, [](MenuEntry& e) { e.title = "x"; }));
    EXPECT_EQ(items.append("Sair", "Fechar Velmora", false), 4);
    EXPECT_EQ(pending(items), (std::vector<std::string>{"4:Sair new"}));
}

TEST(MenuItems, ChangesApplyWholeWhateverTheTitleHolds) {
    MenuItems items;
    const int status = items.append("Carregando...", "", false);
    items.appendSeparator();
    const int autostart = items.append("Iniciar com o Windows", "", true);
    (void)pending(items);

    EXPECT_TRUE(items.change(status, [](MenuEntry& e) { e.disabled = true; }));
    EXPECT_TRUE(items.change(status, [](MenuEntry& e) { e.title = "Atualizando..."; }));
    EXPECT_EQ(pending(items), (std::vector<std::string>{"1:Atualizando.../d"}))
        << "a new title keeps the disabled state; only the changed item is rewritten";

    // A title with a NUL (an answer that holds one) is applied whole, with what came
    // with it; the menu shows the byte in a form it can hold (menu_text.h).
    const std::string nul("er03\0", 5);
    EXPECT_TRUE(items.change(status, [&](MenuEntry& e) { e.title = nul; }));
    EXPECT_EQ(pending(items), (std::vector<std::string>{"1:" + nul + "/d"}));
    EXPECT_TRUE(items.change(status, [](MenuEntry& e) { e.title = "Atualizando..."; }));
    (void)pending(items);

    EXPECT_FALSE(items.change(0, [](MenuEntry& e) { e.title = "x"; })) << "a separator";
    EXPECT_FALSE(items.change(99, [](MenuEntry& e) { e.title = "x"; }));

    // Several changes before the menu is written show as one, the last state.
    EXPECT_TRUE(items.change(autostart, [](MenuEntry& e) { e.checked = false; }));
    EXPECT_TRUE(items.change(autostart, [](MenuEntry& e) { e.title = "Outro"; }));
    EXPECT_EQ(pending(items), (std::vector<std::string>{"2:Outro"}));

    // An item added with such a title keeps it.
    const int added = items.append(nul, "dica", false);
    EXPECT_EQ(items.item(added)->title, nul);
    EXPECT_EQ(items.item(added)->tooltip, "dica");
}

} // namespace
} // namespace velmora::tray
