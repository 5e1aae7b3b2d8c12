// The menu's and the tooltip's texts (menu_text.h).
#include "menu_text.h"

#include "text.h"

namespace velmora::tray {

std::size_t cutPoint(std::u16string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) {
        return text.size();
    }
    const bool splitsPair = limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF;
    return splitsPair ? limit - 1 : limit;
}

std::optional<std::u16string> menuText(std::string_view title) {
    const auto u = text::toUtf16(title);
    if (!u) {
        return std::nullopt;
    }
    std::u16string out;
    out.reserve(u->size());
    for (const char16_t c : *u) {
        out += c;
        if (c == u'&') {
            out += u'&';
        }
    }
    if (out.size() > kMenuUnits) {
        std::size_t n = cutPoint(out, kMenuUnits - 1);
        // Every run of "&" is doubled, so an odd run before the cut would split a pair.
        const std::size_t run = n - (out.find_last_not_of(u'&', n - 1) + 1);
        n -= run % 2;
        out.resize(n);
        out += u'\u2026';
    }
    return out;
}

std::optional<std::u16string> tipText(std::string_view text) {
    auto u = text::toUtf16(text);
    if (u) {
        u->resize(cutPoint(*u, kTipUnits));
    }
    return u;
}

} // namespace velmora::tray
