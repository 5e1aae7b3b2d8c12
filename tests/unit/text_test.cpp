/*
 * Pins down the text helpers at the byte level: trimming white space from UTF-8, and converting
 * between UTF-8 and UTF-16. Most rows are malformed or borderline sequences, where the helpers
 * must neither fail nor guess. Trimming leaves bad bytes as they are, whereas conversion puts
 * U+FFFD in their place and gives no result only for a NUL.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>

using velmora::text::fromUtf16;
using velmora::text::toUtf16;
using velmora::text::trimSpace;

namespace {

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Trimming stops at the first thing from either end that is not a complete white space character.
// In x C2 A0 80 the last byte belongs to no valid sequence, so the no-break space before it stays.
// Inputs with a NUL are built with an explicit length, since a bare literal would end there.
TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
    const TrimCase cases[] = {
        {"empty", "", ""},
        {"only spaces", " \t\n\v\f\r ", ""},
        {"ascii around", " \t ok01\r\n", "ok01"},
        {"inner kept", "  a b\tc  ", "a b\tc"},
        {"NEL and NBSP", "\xC2\x85\xC2\xA0x\xC2\xA0\xC2\x85", "x"},
        {"ogham space", "\xE1\x9A\x80x", "x"},
        {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\x85", "x"},
        {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"narrow nbsp, math space, ideographic", "\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},
        {"BOM is not white space", "\xEF\xBB\xBFok01", "\xEF\xBB\xBFok01"},
        {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"NUL is not white space", std::string("\0 ", 2), std::string("\0", 1)},
        {"invalid byte at front stops", "\xFF x ", "\xFF x"},
        {"invalid byte at end stops", " x \x80", "x \x80"},
        {"truncated sequence at end", " x\xE3\x80", "x\xE3\x80"},
        {"overlong space is not white space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {"continuation after ws at end", "x\xC2\xA0\x80", "x\xC2\xA0\x80"},
        {"encoded surrogate is not white space", "\xED\xA0\x80x", "\xED\xA0\x80x"},
        {"ws then accented letter", "\xC2\xA0\xC3\xA9\xC2\xA0", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(trimSpace(c.input)), c.expected) << c.name;
    }
}

struct Utf16Case {
    const char* name;
    std::string input;
    std::u16string expected;
};

// Each byte that cannot be part of a valid sequence gives its own U+FFFD: E2 80 cut off at the end
// gives two, and the surrogate ED A0 80 gives three. A character above U+FFFF becomes a surrogate
// pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits
// 0x200 give DE00.
TEST(ToUtf16, ConvertsCharacterByCharacter) {
    const Utf16Case cases[] = {
        {"empty", "", u""},
        {"ascii", "Sair", u"Sair"},
        {"accents", "configura\xC3\xA7\xC3\xA3o inv\xC3\xA1lida", u"configuração inválida"},
        {"em dash", "Velmora \xE2\x80\x94 DNS", u"Velmora \u2014 DNS"},
        {"four-byte character", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"two stray bytes, two replacements", "\xBF\xBF", u"\uFFFD\uFFFD"},
        {"lead without continuation", "\xC3z", u"\uFFFDz"},
        {"truncated at end", "a\xE2\x80", u"a\uFFFD\uFFFD"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead F5", "\xF5", u"\uFFFD"},
        {"BOM kept", "\xEF\xBB\xBF", u"\uFEFF"},
    };
    for (const auto& c : cases) {
        const auto got = toUtf16(c.input);
        // This must be an ASSERT, because the next line dereferences the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

// The lengths count the NUL itself; without them the first string would be empty, which converts
// successfully.
TEST(ToUtf16, NulAnywhereCannotBeConverted) {
    EXPECT_FALSE(toUtf16(std::string("\0", 1)).has_value());
    EXPECT_FALSE(toUtf16(std::string("abc\0def", 7)).has_value());
    EXPECT_FALSE(toUtf16(std::string("abc\0", 4)).has_value());
}

// The sample mixes characters of one, two, three and four bytes, so the round trip covers every
// UTF-8 length. A high surrogate followed by x and a low one with nothing before it each become EF
// BF BD, the UTF-8 form of U+FFFD, and the neighbouring x survives.
TEST(FromUtf16, RoundTripsAndReplacesLoneSurrogates) {
    const std::string s = "Velmora \xE2\x80\x94 \xC3\xA7 \xF0\x9F\x98\x80";
    EXPECT_EQ(fromUtf16(*toUtf16(s)), s);
    EXPECT_EQ(fromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(fromUtf16(u"x\xDC00"), "x\xEF\xBF\xBD");
}

} // namespace
