// The tray's texts as the menu and the notification area take them: literal titles with
// their "&", the menu's bound with its ellipsis, the tooltip's room, and never half a
// character or half a doubled "&" at a cut (the cases are shared with the Wine tests of
// the tray, tray_text_cases.h).
#include "menu_text.h"

#include "tray_text_cases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::tray {
namespace {

TEST(MenuText, CutPointNeverSplitsASurrogatePair) {
    const std::u16string pair = u"\U0001F600";
    const struct {
        std::u16string text;
        std::size_t limit;
        std::size_t cut;
    } cases[] = {
        {u"abc", 5, 3},       {u"abc", 3, 3},
        {u"abc", 2, 2},       {u"abc", 0, 0},
        {u"a" + pair, 2, 1},  {u"a" + pair, 3, 3},
        {pair + u"b", 1, 0},  {pair + u"b", 2, 2},
        {u"ab" + pair, 2, 2}, {std::u16string(127, u'x') + pair, 128, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(cutPoint(c.text, c.limit), c.cut);
    }
}

template <class Text>
void expectShown(const std::vector<test::TextCase>& cases, Text textOf, std::size_t bound) {
    for (const test::TextCase& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::optional<std::u16string> shown = textOf(c.text);
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, c.shown);
        EXPECT_LE(shown->size(), bound);
    }
}

TEST(MenuText, TitlesAreLiteralAndBoundedTo1024Units) {
    auto cases = test::ampersandTitles();
    for (auto* more : {test::longTitles, test::controlTitles}) {
        for (auto& c : more()) {
            cases.push_back(std::move(c));
        }
    }
    cases.push_back({"", u""});
    cases.push_back({"\xFF" + std::string("ok"), u"\uFFFDok"}); // not UTF-8: shown, not dropped
    expectShown(
        cases, [](std::string_view title) { return std::optional(menuText(title)); }, kMenuUnits);
}

TEST(MenuText, TooltipHoldsAtMost127Units) {
    expectShown(test::tooltips(), tipText, kTipUnits);
    EXPECT_FALSE(tipText(std::string_view("a\0b", 3))) << "a NUL cannot be given";
}

} // namespace
} // namespace velmora::tray
