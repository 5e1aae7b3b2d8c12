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
        {std::string(1023, 'x') + "\0y"s, std::u16string(1023, u'x') + kMore},
        {std::string(1022, 'x') + "\0&"s, std::u16string(1022, u'x') + bad + kMore},
        {std::string(1021, 'x') + "&\0"s, std::u16string(1021, u'x') + u"&&" + bad},
        {std::string(1021, 'x') + "\0&\0"s, std::u16string(1021, u'x') + bad + kMore},
    };
}

std::vector<TextCase> longTitles() {
    return {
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
