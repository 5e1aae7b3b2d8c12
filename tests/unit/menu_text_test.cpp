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

TEST(MenuText, CutInTheMiddleKeepsBothEndsAndSplitsNoCharacterNorDoubledAmpersand) {
    const std::u16string pair = u"\U0001F600";
    const struct {
        std::u16string shown;
        std::size_t keep;
        std::u16string cut;
    } cases[] = {
        {u"abcdef", 6, u"abcdef"},
        {u"abcdef", 9, u"abcdef"},
        {u"abcdef", 4, u"ab\u2026ef"},
        {u"abcdef", 3, u"ab\u2026f"},
        {u"abcdef", 1, u"a\u2026"},
        {u"abcdef", 0, u"\u2026"},
        {u"a" + pair + u"bcd", 4, u"a\u2026cd"}, // the pair would end the start
        {u"ab" + pair + u"c", 4, u"ab\u2026c"},  // the pair would begin the end
        {u"a" + pair + pair + u"b", 5, u"a" + pair + u"\u2026b"},
        {u"a&&bcd", 3, u"a\u2026d"},  // "&&" would end the start
        {u"abc&&d", 4, u"ab\u2026d"}, // "&&" would begin the end
        {u"ab&&&&cd", 7, u"ab&&\u2026cd"},
        {u"ab&&&&cd", 6, u"ab\u2026cd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shown.begin(), c.shown.end()));
        SCOPED_TRACE(c.keep);
        EXPECT_EQ(cutMiddle(c.shown, c.keep), c.cut);
    }
}

// Widths as a menu font gives them: most units one wide, some wider ("W" 3, a pair 2 in
// all, the ellipsis 1).
long width(std::u16string_view text) {
    long w = 0;
    for (const char16_t c : text) {
        w += c == u'W' ? 3 : (c >= 0xDC00 && c <= 0xDFFF) ? 0 : 1;
    }
    return w;
}

TEST(MenuText, StatusLineWiderThanItsRoomIsCutInTheMiddleToTheWidestThatFits) {
    const std::u16string page(1000, u'y');
    const std::u16string wide(1000, u'W');
    const std::u16string head = u"Erro: Resposta desconhecida: ";
    const std::u16string time = u" (14:05:09)";
    const struct {
        std::u16string shown;
        long room;
        std::u16string fitted;
    } cases[] = {
        // Lines that fit stay to the letter.
        {u"Erro: Erro: ID ou senha incorretos (14:05:09)", 45,
         u"Erro: Erro: ID ou senha incorretos (14:05:09)"},
        {u"IP atualizado as 14:05:09", 1000, u"IP atualizado as 14:05:09"},
        {head + page + time, 1040, head + page + time},
        // A long code: the line's start and its time stay, the code loses its middle.
        {head + page + time, 1039,
         head + std::u16string(490, u'y') + u"\u2026" + std::u16string(508, u'y') + time},
        {head + page + time, 60, head + u"y\u2026" + std::u16string(18, u'y') + time},
        {head + wide + time, 60, head.substr(0, 21) + u"\u2026" + std::u16string(9, u'W') + time},
        // A character is never split by the cut, a doubled "&" neither.
        {u"ab\U0001F600\U0001F600cd", 5, u"ab\u2026cd"},
        {u"ab&&&&&&cd", 7, u"ab&&\u2026cd"},
        // No room even for the ellipsis: the ellipsis alone.
        {head + page + time, 0, u"\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        const std::u16string fitted = fitWidth(c.shown, c.room, width);
        EXPECT_EQ(fitted, c.fitted);
        if (fitted.size() > 1) {
            EXPECT_LE(width(fitted), c.room);
        }
    }
}

TEST(MenuText, TooltipHoldsAtMost127Units) {
    expectShown(test::tooltips(), tipText, kTipUnits);
    EXPECT_FALSE(tipText(std::string_view("a\0b", 3))) << "a NUL cannot be given";
}

} // namespace
} // namespace velmora::tray
