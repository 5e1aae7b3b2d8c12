#include "tray_text_cases.h"

namespace velmora::test {

namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
const std::u16string kMore = u"\u2026";

} // namespace

std::vector<TextCase> ampersandTitles() {
    return {
        {"Sair", u"Sair"},
        {"Erro: Resposta desconhecida: a&b", u"Erro: Resposta desconhecida: a&&b"},
        {"&", u"&&"},
        {"&&x&", u"&&&&x&&"},
        {"100% & mais \u2014 a\u00e7\u00e3o", u"100% && mais \u2014 a\u00e7\u00e3o"},
    };
}

std::vector<TextCase> controlTitles() {
    using namespace std::string_literals;
    const std::u16string bad = u"\uFFFD";
    return {
        {"Erro: Resposta desconhecida: er03\0 (14:05:09)"s,
         u"Erro: Resposta desconhecida: er03" + bad + u" (14:05:09)"},
        {"ok\0"
         "01"s,
         u"ok" + bad + u"01"},
        {"\0"s, bad},
        {"\x01\x1F\x7F", bad + bad + bad},
        {"a\tb\r\nc", u"a" + bad + u"b" + bad + bad + u"c"},
        {"a&\0&b"s, u"a&&" + bad + u"&&b"},
        // Not UTF-8 before the byte, UTF-8 after it; C1 controls are left as they are.
        {"\xC3\0\xC3\xA7\xC2\x85"s, bad + bad + u"\u00e7\u0085"},
        {std::string(1023, 'x') + "\0"s, std::u16string(1023, u'x') + bad},
        // Past the bound, cut in the middle: the byte before the cut stays, the one after
        // it goes; a doubled "&" beside a shown byte is never split.
        {std::string(511, 'x') + "\0"s + std::string(513, 'x'),
         std::u16string(511, u'x') + bad + kMore + std::u16string(511, u'x')},
        {std::string(512, 'x') + "\0"s + std::string(512, 'x'),
         std::u16string(512, u'x') + kMore + std::u16string(511, u'x')},
        {std::string(511, 'x') + "&\0"s + std::string(511, 'x'),
         std::u16string(511, u'x') + kMore + std::u16string(511, u'x')},
        {std::string(512, 'x') + "\0&"s + std::string(510, 'x'),
         std::u16string(512, u'x') + kMore + std::u16string(510, u'x')},
    };
}

std::vector<TextCase> longTitles() {
    return {
        {std::string(1024, 'x'), std::u16string(1024, u'x')},
        {std::string(1025, 'x'), std::u16string(512, u'x') + kMore + std::u16string(511, u'x')},
        // A page as the status line: its start and the exchange's time stay.
        {"Erro: Resposta desconhecida: " + std::string(1 << 20, 'y') + " (14:05:09)",
         u"Erro: Resposta desconhecida: " + std::u16string(512 - 29, u'y') + kMore +
             std::u16string(511 - 11, u'y') + u" (14:05:09)"},
        // Neither a character nor a doubled "&" is split, before the cut or after it.
        {std::string(511, 'z') + kEmoji + std::string(512, 'z'),
         std::u16string(511, u'z') + kMore + std::u16string(511, u'z')},
        {std::string(513, 'z') + kEmoji + std::string(510, 'z'),
         std::u16string(512, u'z') + kMore + std::u16string(510, u'z')},
        {std::string(511, 'a') + "&" + std::string(512, 'b'),
         std::u16string(511, u'a') + kMore + std::u16string(511, u'b')},
        {std::string(513, 'a') + "&" + std::string(510, 'b'),
         std::u16string(512, u'a') + kMore + std::u16string(510, u'b')},
        {std::string(512, '&'), std::u16string(1024, u'&')},
        {std::string(513, '&'), std::u16string(512, u'&') + kMore + std::u16string(510, u'&')},
    };
}

std::vector<TextCase> tooltips() {
    return {
        {"Velmora \u2014 DNS Dinamico", u"Velmora \u2014 DNS Dinamico"},
        {std::string(127, 'x'), std::u16string(127, u'x')},
        {std::string(200, 'y'), std::u16string(127, u'y')},
        // The pair would straddle the limit: the whole character goes.
        {std::string(126, 'z') + kEmoji, std::u16string(126, u'z')},
        {std::string(125, 'z') + kEmoji, std::u16string(125, u'z') + u"\U0001F600"},
        {"a&b", u"a&b"}, // no mnemonics in a tooltip
        {"", u""},
    };
}

} // namespace velmora::test
