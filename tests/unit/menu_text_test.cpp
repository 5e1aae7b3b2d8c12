// The tray's texts as the menu and the notification area take them: literal titles with
// their "&", the menu's bound with its ellipsis, the tooltip's room, and never half a
// character or half a doubled "&" at a cut.
#include "menu_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::tray {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
const std::u16string kMore = u"\u2026";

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

TEST(MenuText, TitlesAreLiteralAndBoundedTo1024Units) {
    const struct {
        std::string title;
        std::u16string shown;
    } cases[] = {
        {"Sair", u"Sair"},
        {"Erro: Resposta desconhecida: a&b", u"Erro: Resposta desconhecida: a&&b"},
        {"&", u"&&"},
        {"&&x&", u"&&&&x&&"},
        {"100% & mais \u2014 a\u00e7\u00e3o", u"100% && mais \u2014 a\u00e7\u00e3o"},
        {"", u""},
        {std::string(1024, 'x'), std::u16string(1024, u'x')},
        {std::string(1025, 'x'), std::u16string(1023, u'x') + kMore},
        {"Erro: Resposta desconhecida: " + std::string(1 << 20, 'y') + " (14:05:09)",
         u"Erro: Resposta desconhecida: " + std::u16string(1023 - 29, u'y') + kMore},
        // Neither a character nor a doubled "&" is split.
        {std::string(1022, 'z') + kEmoji + "z", std::u16string(1022, u'z') + kMore},
        {std::string(1022, 'a') + "&b", std::u16string(1022, u'a') + kMore},
        {std::string(1021, 'a') + "&bc", std::u16string(1021, u'a') + u"&&" + kMore},
        {std::string(512, '&'), std::u16string(1024, u'&')},
        {std::string(513, '&'), std::u16string(1022, u'&') + kMore},
        {"\xFF" + std::string("ok"), u"\uFFFDok"}, // not UTF-8: shown, not dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.substr(0, 40));
        const auto shown = menuText(c.title);
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, c.shown);
        EXPECT_LE(shown->size(), kMenuUnits);
    }
    EXPECT_FALSE(menuText(std::string_view("a\0b", 3))) << "a NUL cannot be shown";
}

TEST(MenuText, TooltipHoldsAtMost127Units) {
    const struct {
        std::string text;
        std::u16string shown;
    } cases[] = {
        {"Velmora \u2014 DNS Dinamico", u"Velmora \u2014 DNS Dinamico"},
        {std::string(127, 'x'), std::u16string(127, u'x')},
        {std::string(200, 'y'), std::u16string(127, u'y')},
        // The pair would straddle the limit: the whole character goes.
        {std::string(126, 'z') + kEmoji, std::u16string(126, u'z')},
        {std::string(125, 'z') + kEmoji, std::u16string(125, u'z') + u"\U0001F600"},
        {"a&b", u"a&b"}, // no mnemonics in a tooltip
        {"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto shown = tipText(c.text);
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, c.shown);
    }
    EXPECT_FALSE(tipText(std::string_view("a\0b", 3)));
}

} // namespace
} // namespace velmora::tray
